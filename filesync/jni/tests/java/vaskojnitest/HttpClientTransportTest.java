package vaskojnitest;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import nativetest.Expect;
import nativetest.TempDirectory;

/**
 * The Java HTTP transport over HttpClient against the storage stand-in (TLS on an
 * ephemeral loopback port with a per-run certificate): a synchronous GET, an asynchronous
 * upload, a 308 seen by the core, refused hosts, an untrusted certificate and a closed port.
 */
public final class HttpClientTransportTest {
  static String lastRequest(long standIn) {
    String[] requests = BindingProbe.standInRequests(standIn);
    return requests[requests.length - 1];
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("vasko_native_testing");
    Path directory = TempDirectory.create("http_client_transport");
    long standIn = BindingProbe.startStandIn(directory.toString());
    Expect.isTrue(standIn != 0, "the stand-in starts");
    LooperDelegate delegate = new LooperDelegate();
    delegate.http = new HttpClientTransport(BindingProbe.standInCertificate(standIn), "test-token");
    int passed = 1;

    BindingProbe.scriptAnswer(standIn, 200, new String[] {"X-Reply", "a"},
        "hello".getBytes(StandardCharsets.UTF_8));
    String url = BindingProbe.standInUrl(standIn, "/drive/v2/about?fields=user");
    String summary = BindingProbe.executeRequest(delegate, "GET", url,
        new String[] {"Accept", "application/json", "Host", "elsewhere", "Content-Length", "0"},
        null, false, 10_000);
    Expect.isTrue(summary.startsWith("code=200 status=OK"), "a synchronous GET: " + summary);
    Expect.isTrue(summary.contains("x-reply: a"), "response headers reach the core: " + summary);
    Expect.isTrue(summary.endsWith("ended=yes body=hello"), "the body: " + summary);
    String received = lastRequest(standIn);
    Expect.isTrue(received.startsWith("GET /drive/v2/about?fields=user HTTP/1.1"), received);
    Expect.isTrue(received.contains("Authorization: Bearer test-token"), "the bearer token");
    Expect.isTrue(!received.contains("elsewhere"), "the core's Host header is dropped");
    passed += 5;

    byte[] upload = new byte[100 * 1024 + 7];
    for (int i = 0; i < upload.length; ++i) upload[i] = (byte) ('a' + i % 26);
    BindingProbe.scriptAnswer(standIn, 201, new String[0], null);
    summary = BindingProbe.executeRequest(delegate, "POST", url,
        new String[] {"Content-Type", "application/octet-stream"}, upload, true, 10_000);
    Expect.isTrue(summary.startsWith("code=201 status=OK"), "an asynchronous upload: " + summary);
    String posted = lastRequest(standIn);
    Expect.equal(new String(upload, StandardCharsets.US_ASCII),
        posted.substring(posted.indexOf("\n\n") + 2), "the body, read in chunks, arrives whole");
    passed += 2;

    BindingProbe.scriptAnswer(standIn, 308, new String[] {"Range", "bytes=0-99"}, null);
    summary = BindingProbe.executeRequest(delegate, "PUT", url, new String[0],
        "x".getBytes(StandardCharsets.UTF_8), false, 10_000);
    Expect.isTrue(summary.startsWith("code=308 status=OK") && summary.contains("range: bytes=0-99"),
        "a 308 reaches the core, not followed: " + summary);
    passed++;

    int before = BindingProbe.standInRequests(standIn).length;
    summary = BindingProbe.executeRequest(delegate, "GET", "https://example.com/x", new String[0],
        null, false, 10_000);
    Expect.isTrue(summary.startsWith("code=0 status=generic::permission_denied"),
        "a non-loopback host is refused: " + summary);
    Expect.equal(before, BindingProbe.standInRequests(standIn).length, "nothing was sent");
    passed += 2;

    long other = BindingProbe.startStandIn(TempDirectory.create("other_stand_in").toString());
    LooperDelegate untrusting = new LooperDelegate();
    untrusting.http = new HttpClientTransport(BindingProbe.standInCertificate(other), "test-token");
    summary = BindingProbe.executeRequest(untrusting, "GET", url, new String[0], null, false, 10_000);
    Expect.isTrue(summary.startsWith("code=0 status=generic::unavailable"),
        "another run's certificate is not trusted: " + summary);
    passed++;
    BindingProbe.stopStandIn(other);

    BindingProbe.stopStandIn(standIn);
    summary = BindingProbe.executeRequest(delegate, "GET", url, new String[0], null, true, 10_000);
    Expect.isTrue(summary.startsWith("code=0 status=generic::unavailable"),
        "a stopped stand-in refuses: " + summary);
    passed++;
    delegate.shutdown();
    untrusting.shutdown();
    System.out.println("HttpClientTransportTest: " + passed + " passed, 0 failed");
  }
}

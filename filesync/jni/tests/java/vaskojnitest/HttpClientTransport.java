package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__HttpRequestContext;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.ConnectException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.net.http.HttpTimeoutException;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.cert.CertificateFactory;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;
import com.google.protobuf.InvalidProtocolBufferException;
import vasko.VaskoProtoPortable.HttpRequestHeader;
import vasko.VaskoProtoPortable.HttpRequestHeaders;

/**
 * The test app's doHttpRequest: performs the core's request with java.net.http.HttpClient
 * and feeds the answer back through the context natives. Redirects stay off (the core
 * follows them itself), TLS trusts only the given certificate, only loopback hosts are
 * reached, and the test account's bearer token is added. A synchronous context is
 * answered inline, an asynchronous one from HttpClient's worker; exactly one of
 * native_onSuccess and native_onError is called, then the context is closed.
 */
public final class HttpClientTransport implements LooperDelegate.HttpHandler {
  /** Canonical codes given to native_onError. */
  static final int UNKNOWN = 2;
  static final int DEADLINE_EXCEEDED = 4;
  static final int PERMISSION_DENIED = 7;
  static final int UNAVAILABLE = 14;

  /** Headers HttpClient sets itself and refuses from callers. */
  static final Set<String> REFUSED_HEADERS =
      Set.of("content-length", "host", "connection", "expect", "upgrade");
  static final Set<String> LOOPBACK_HOSTS = Set.of("127.0.0.1", "localhost", "[::1]");
  static final int CHUNK = 16 * 1024;

  private final HttpClient client;
  private final String bearerToken;
  private int deliveriesReturned = 0;  // asynchronous answers whose worker came back

  public HttpClientTransport(String certificatePem, String bearerToken) throws Exception {
    client = newClient(certificatePem);
    this.bearerToken = bearerToken;
  }

  /** An HttpClient as this transport uses: HTTP/1.1, redirects off, TLS trusting only `certificatePem`. */
  public static HttpClient newClient(String certificatePem) throws Exception {
    KeyStore trusted = KeyStore.getInstance(KeyStore.getDefaultType());
    trusted.load(null, null);
    trusted.setCertificateEntry("stand-in", CertificateFactory.getInstance("X.509")
        .generateCertificate(new ByteArrayInputStream(certificatePem.getBytes(StandardCharsets.US_ASCII))));
    TrustManagerFactory trust =
        TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
    trust.init(trusted);
    SSLContext tls = SSLContext.getInstance("TLS");
    tls.init(null, trust.getTrustManagers(), null);
    return HttpClient.newBuilder()
        .sslContext(tls)
        .followRedirects(HttpClient.Redirect.NEVER)
        .version(HttpClient.Version.HTTP_1_1)
        .build();
  }

  /**
   * Waits until `count` asynchronous answers in all have been delivered and HttpClient's
   * worker is back from the core; false after `timeoutMs`.
   */
  public synchronized boolean awaitDeliveries(int count, long timeoutMs)
      throws InterruptedException {
    long end = System.nanoTime() / 1_000_000 + timeoutMs;
    while (deliveriesReturned < count) {
      long left = end - System.nanoTime() / 1_000_000;
      if (left <= 0) return false;
      wait(left);
    }
    return true;
  }

  private synchronized void deliveryReturned() {
    deliveriesReturned++;
    notifyAll();
  }

  @Override
  public void handle(long context) {
    HttpRequest request;
    try {
      request = buildRequest(context);
    } catch (IllegalArgumentException e) {
      finishWithError(context, PERMISSION_DENIED, e.getMessage());
      return;
    }
    if (Quillbind__HttpRequestContext.native_isAsync(context)) {
      client.sendAsync(request, HttpResponse.BodyHandlers.ofInputStream())
          .whenComplete((response, error) -> {
            finish(context, response, error);
            deliveryReturned();
          });
    } else {
      HttpResponse<InputStream> response = null;
      Throwable error = null;
      try {
        response = client.send(request, HttpResponse.BodyHandlers.ofInputStream());
      } catch (IOException e) {
        error = e;
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        error = e;
      }
      finish(context, response, error);
    }
  }

  private HttpRequest buildRequest(long context) {
    URI uri = URI.create(Quillbind__HttpRequestContext.native_getUrl(context));
    if (uri.getHost() == null || !LOOPBACK_HOSTS.contains(uri.getHost().toLowerCase(Locale.ROOT))) {
      throw new IllegalArgumentException("only loopback hosts are reached: " + uri.getHost());
    }
    HttpRequest.Builder builder = HttpRequest.newBuilder(uri);
    boolean authorized = false;
    long declaredLength = -1;  // the core's Content-Length; -1: none (sent chunked)
    HttpRequestHeaders headers;
    try {
      headers = HttpRequestHeaders.parseFrom(
          Quillbind__HttpRequestContext.native_getRequestHeaders(context));
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalArgumentException("unreadable request headers", e);
    }
    for (HttpRequestHeader header : headers.getHeadersList()) {
      String name = header.getName().toLowerCase(Locale.ROOT);
      if (name.equals("content-length")) declaredLength = parseLength(header.getValue());
      if (REFUSED_HEADERS.contains(name)) continue;
      authorized |= name.equals("authorization");
      builder.header(header.getName(), header.getValue());
    }
    if (!authorized) builder.header("Authorization", "Bearer " + bearerToken);
    HttpRequest.BodyPublisher body = HttpRequest.BodyPublishers.noBody();
    if (Quillbind__HttpRequestContext.native_hasRequestBody(context) && declaredLength != 0) {
      // The body is streamed from the context as HttpClient sends it, on HttpClient's own
      // thread: an upload's content is produced by the core while this thread is free.
      HttpRequest.BodyPublisher stream =
          HttpRequest.BodyPublishers.ofInputStream(() -> new ContextBodyStream(context));
      body = declaredLength > 0 ? HttpRequest.BodyPublishers.fromPublisher(stream, declaredLength)
                                : stream;
    }
    return builder.method(Quillbind__HttpRequestContext.native_getMethod(context), body).build();
  }

  private static long parseLength(String value) {
    try {
      return Long.parseLong(value.trim());
    } catch (NumberFormatException e) {
      return -1;
    }
  }

  /** The request body read from the context in chunks, until native_readRequestBody ends it. */
  private static final class ContextBodyStream extends InputStream {
    private final long context;
    private final byte[] chunk = new byte[CHUNK];
    private boolean ended;

    ContextBodyStream(long context) {
      this.context = context;
    }

    @Override
    public int read() {
      byte[] one = new byte[1];
      return read(one, 0, 1) < 0 ? -1 : one[0] & 0xff;
    }

    @Override
    public int read(byte[] into, int offset, int length) {
      if (length == 0) return 0;
      int read = 0;
      while (!ended && read == 0) {
        read = Quillbind__HttpRequestContext.native_readRequestBody(context, chunk,
            Math.min(length, CHUNK));
        if (read < 0) ended = true;
      }
      if (ended) return -1;
      System.arraycopy(chunk, 0, into, offset, read);
      return read;
    }
  }

  private static void finish(long context, HttpResponse<InputStream> response, Throwable error) {
    if (error != null) {
      Throwable cause = error.getCause() != null ? error.getCause() : error;
      int code = cause instanceof HttpTimeoutException ? DEADLINE_EXCEEDED
          : cause instanceof ConnectException || cause instanceof IOException ? UNAVAILABLE
          : UNKNOWN;
      finishWithError(context, code, String.valueOf(cause.getMessage()));
      return;
    }
    // In the binding's order: the headers, the body, then the status code with
    // native_onSuccess (no ":status" pseudo-header: the core must not need one).
    for (Map.Entry<String, List<String>> header : response.headers().map().entrySet()) {
      if (header.getKey().startsWith(":")) continue;
      for (String value : header.getValue()) {
        Quillbind__HttpRequestContext.native_addResponseHeader(context, header.getKey(), value);
      }
    }
    byte[] chunk = new byte[CHUNK];
    try (InputStream body = response.body()) {
      int read;
      while ((read = body.read(chunk)) > 0) {
        if (!Quillbind__HttpRequestContext.native_writeResponseBody(context, chunk, read)) break;
      }
    } catch (IOException e) {
      finishWithError(context, UNAVAILABLE, String.valueOf(e.getMessage()));
      return;
    }
    Quillbind__HttpRequestContext.native_onSuccess(context, response.statusCode());
    Quillbind__HttpRequestContext.native_close(context);
  }

  private static void finishWithError(long context, int code, String message) {
    Quillbind__HttpRequestContext.native_onError(context, code, message);
    Quillbind__HttpRequestContext.native_close(context);
  }
}

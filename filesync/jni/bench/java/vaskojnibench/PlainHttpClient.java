package vaskojnibench;

import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import vaskojnitest.HttpClientTransport;

/**
 * The transport benchmark's baseline: java.net.http.HttpClient alone, made as the test
 * app's transport makes it (HTTP/1.1, redirects off, trusting only the stand-in's
 * certificate), sending the same requests with the bearer token and whole-array bodies.
 */
public final class PlainHttpClient {
  private final HttpClient client;
  private final String authorization;

  public PlainHttpClient(String certificatePem, String bearerToken) throws Exception {
    client = HttpClientTransport.newClient(certificatePem);
    authorization = "Bearer " + bearerToken;
  }

  /** GETs `url`; the body's length, or -1 when the answer is not 200. */
  public long download(String url) throws Exception {
    HttpResponse<byte[]> response = client.send(
        HttpRequest.newBuilder(URI.create(url)).header("Authorization", authorization).GET().build(),
        HttpResponse.BodyHandlers.ofByteArray());
    return response.statusCode() == 200 ? response.body().length : -1;
  }

  /** PUTs `body` to `url`; the answer's status code. */
  public int upload(String url, byte[] body) throws Exception {
    HttpResponse<byte[]> response = client.send(
        HttpRequest.newBuilder(URI.create(url)).header("Authorization", authorization)
            .header("Content-Type", "application/octet-stream")
            .PUT(HttpRequest.BodyPublishers.ofByteArray(body)).build(),
        HttpResponse.BodyHandlers.ofByteArray());
    return response.statusCode();
  }
}

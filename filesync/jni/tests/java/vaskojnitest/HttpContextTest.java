package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__HttpRequestContext;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;
import vasko.VaskoProtoPortable.HttpRequestHeader;
import vasko.VaskoProtoPortable.HttpRequestHeaders;

/**
 * One request through the Java HTTP transport, answered by scripted doHttpRequest handlers
 * through the context natives: reading the request, response headers and body, the length
 * checks, exactly-once completion, error codes, and the native time-out.
 */
public final class HttpContextTest {
  interface Handler {
    void handle(long context) throws Exception;
  }

  /** A delegate whose doHttpRequest runs the current handler. */
  static final class ScriptedDelegate extends RecordingDelegate {
    volatile Handler handler = context -> {};
    final List<Throwable> failures = new ArrayList<>();

    @Override
    public void doHttpRequest(long context) {
      try {
        handler.handle(context);
      } catch (Throwable t) {
        synchronized (failures) {
          failures.add(t);
        }
      }
    }
  }

  static final ScriptedDelegate DELEGATE = new ScriptedDelegate();

  static String run(Handler handler, String method, String[] headers, byte[] body, boolean async,
      long timeoutMs) {
    DELEGATE.handler = handler;
    String summary = BindingProbe.executeRequest(
        DELEGATE, method, "https://127.0.0.1/files?q=a", headers, body, async, timeoutMs);
    synchronized (DELEGATE.failures) {
      if (!DELEGATE.failures.isEmpty()) throw new AssertionError(DELEGATE.failures.get(0));
    }
    return summary;
  }

  static byte[] utf8(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  /** The (name=value) pairs of a serialized HttpRequestHeaders, in order. */
  static List<String> headers(byte[] message) throws Exception {
    List<String> out = new ArrayList<>();
    for (HttpRequestHeader header : HttpRequestHeaders.parseFrom(message).getHeadersList()) {
      out.add(header.getName() + "=" + header.getValue());
    }
    return out;
  }

  static int checkSynchronousGet() {
    String summary = run(context -> {
      Expect.equal("GET", Quillbind__HttpRequestContext.native_getMethod(context), "method");
      Expect.equal("https://127.0.0.1/files?q=a",
          Quillbind__HttpRequestContext.native_getUrl(context), "url");
      Expect.isTrue(!Quillbind__HttpRequestContext.native_isAsync(context), "synchronous");
      Expect.isTrue(!Quillbind__HttpRequestContext.native_hasRequestBody(context), "no body");
      Expect.equal(List.of("Accept=*/*", "X-Title=\u00e9t\u00e9 \ud83d\ude00"),
          headers(Quillbind__HttpRequestContext.native_getRequestHeaders(context)),
          "request headers in order");
      Quillbind__HttpRequestContext.native_addResponseHeader(context, "X-A", "1");
      Quillbind__HttpRequestContext.native_addResponseHeader(context, "x-a", "2");
      byte[] chunk = utf8("hello world");
      Expect.isTrue(Quillbind__HttpRequestContext.native_writeResponseBody(context, chunk, 5),
          "first chunk");
      Expect.isTrue(Quillbind__HttpRequestContext.native_writeResponseBody(context, chunk, 0),
          "an empty chunk");
      Quillbind__HttpRequestContext.native_onSuccess(context, 200);
      Quillbind__HttpRequestContext.native_onError(context, 14, "after success");
      Quillbind__HttpRequestContext.native_close(context);
    }, "GET", new String[] {"Accept", "*/*", "X-Title", "\u00e9t\u00e9 \ud83d\ude00"}, null, false,
        10_000);
    Expect.equal("code=200 status=OK headers=X-A: 1|x-a: 2 ended=yes body=hello", summary,
        "headers differing in case both kept, body ended, a second completion ignored");
    return 8;
  }

  static int checkBodyLengths() {
    String summary = run(context -> {
      Expect.isTrue(Quillbind__HttpRequestContext.native_hasRequestBody(context), "a body");
      byte[] buffer = new byte[8];
      Expect.equal(-1, Quillbind__HttpRequestContext.native_readRequestBody(context, buffer, -1),
          "negative n");
      Expect.equal(-1, Quillbind__HttpRequestContext.native_readRequestBody(context, buffer, 9),
          "n past the array");
      Expect.equal(4, Quillbind__HttpRequestContext.native_readRequestBody(context, buffer, 4),
          "the first four bytes");
      Expect.equal("abcd", new String(buffer, 0, 4, StandardCharsets.UTF_8), "bytes read");
      Expect.equal(2, Quillbind__HttpRequestContext.native_readRequestBody(context, buffer, 8),
          "what remains");
      Expect.equal(-1, Quillbind__HttpRequestContext.native_readRequestBody(context, buffer, 8),
          "the end");
      Expect.isTrue(!Quillbind__HttpRequestContext.native_writeResponseBody(context, buffer, -1),
          "negative n is refused");
      Expect.isTrue(!Quillbind__HttpRequestContext.native_writeResponseBody(context, buffer, 9),
          "n past the array is refused");
      Quillbind__HttpRequestContext.native_onSuccess(context, 204);
      Quillbind__HttpRequestContext.native_close(context);
    }, "POST", new String[0], utf8("abcdef"), false, 10_000);
    Expect.equal("code=204 status=OK headers= ended=no body=", summary,
        "a 204 without body bytes leaves the writer unended");
    return 10;
  }

  static int checkSynchronousWithoutCompletion() {
    long[] kept = {0};
    String summary = run(context -> kept[0] = context, "GET", new String[0], null, false, 10_000);
    Expect.isTrue(summary.startsWith("code=0 status=generic::unknown"),
        "a request Java left uncompleted fails: " + summary);
    // The request is gone: the kept context answers nothing and changes nothing.
    Expect.equal("", Quillbind__HttpRequestContext.native_getUrl(kept[0]), "dead context url");
    Expect.equal(-1, Quillbind__HttpRequestContext.native_readRequestBody(kept[0], new byte[1], 1),
        "dead context body");
    Quillbind__HttpRequestContext.native_onSuccess(kept[0], 200);
    Quillbind__HttpRequestContext.native_close(kept[0]);
    return 3;
  }

  static int checkAsynchronousErrors() {
    int passed = 0;
    int[][] cases = {{0, 2}, {99, 2}, {-3, 2}, {14, 14}, {4, 4}};
    for (int[] c : cases) {
      String summary = run(context -> {
        Expect.isTrue(Quillbind__HttpRequestContext.native_isAsync(context), "asynchronous");
        Thread worker = new Thread(() -> {
          Quillbind__HttpRequestContext.native_onError(context, c[0], "refused");
          Quillbind__HttpRequestContext.native_onSuccess(context, 200);
          Quillbind__HttpRequestContext.native_close(context);
        }, "http_worker");
        worker.start();
      }, "GET", new String[0], null, true, 10_000);
      String expected = c[1] == 2 ? "generic::unknown: refused"
          : c[1] == 14 ? "generic::unavailable: refused" : "generic::deadline_exceeded: refused";
      Expect.equal("code=0 status=" + expected + " headers= ended=no body=", summary,
          "onError(" + c[0] + ") on a worker");
      passed++;
    }
    return passed;
  }

  /**
   * The ":status" pseudo-header gives the code of the response head before the body (the
   * core judges body bytes by it); it is not kept as a header, and a value that is not a
   * code of 100 to 599 changes nothing. The exchange then fails, so the code shown is the
   * pseudo-header's alone.
   */
  static int checkStatusPseudoHeader() {
    int passed = 0;
    String[][] cases = {{"206", "206"}, {"404", "404"}, {"abc", "0"}, {"99", "0"}, {"600", "0"},
        {"2000", "0"}, {"", "0"}};
    for (String[] c : cases) {
      String summary = run(context -> {
        Quillbind__HttpRequestContext.native_addResponseHeader(context, ":status", c[0]);
        Quillbind__HttpRequestContext.native_addResponseHeader(context, "X-A", "1");
        Quillbind__HttpRequestContext.native_onError(context, 14, "cut");
        Quillbind__HttpRequestContext.native_close(context);
      }, "GET", new String[0], null, false, 10_000);
      Expect.equal("code=" + c[1] + " status=generic::unavailable: cut headers=X-A: 1 ended=no body=",
          summary, "\":status\" " + c[0]);
      passed++;
    }
    return passed;
  }

  static int checkTimeout() {
    long[] kept = {0};
    String summary = run(context -> kept[0] = context, "GET", new String[0], null, true, 50);
    Expect.isTrue(summary.startsWith("code=0 status=generic::deadline_exceeded"),
        "a silent Java side is timed out natively: " + summary);
    Quillbind__HttpRequestContext.native_onSuccess(kept[0], 200);
    Quillbind__HttpRequestContext.native_close(kept[0]);
    return 1;
  }

  static int checkDroppedRequest() {
    long[] kept = {0};
    DELEGATE.handler = context -> kept[0] = context;
    Expect.isTrue(!BindingProbe.startAndDropRequest(DELEGATE, "https://127.0.0.1/dropped"),
        "a dropped request's completion is not called");
    // Java still holds the context of the request the core dropped: it is dead.
    Expect.equal("", Quillbind__HttpRequestContext.native_getUrl(kept[0]), "dead url");
    Expect.equal("", Quillbind__HttpRequestContext.native_getMethod(kept[0]), "dead method");
    Quillbind__HttpRequestContext.native_addResponseHeader(kept[0], "X-Late", "1");
    Expect.isTrue(!Quillbind__HttpRequestContext.native_writeResponseBody(kept[0], new byte[1], 1),
        "a dead context takes no body");
    Quillbind__HttpRequestContext.native_onSuccess(kept[0], 200);
    Quillbind__HttpRequestContext.native_close(kept[0]);
    return 4;
  }

  public static void main(String[] args) {
    System.loadLibrary("vasko_native_testing");
    int passed = checkSynchronousGet();
    passed += checkBodyLengths();
    passed += checkSynchronousWithoutCompletion();
    passed += checkAsynchronousErrors();
    passed += checkStatusPseudoHeader();
    passed += checkTimeout();
    passed += checkDroppedRequest();
    System.out.println("HttpContextTest: " + passed + " passed, 0 failed");
  }
}

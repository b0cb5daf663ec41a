package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import com.google.protobuf.InvalidProtocolBufferException;
import torvy.ds.CorePortable.Account;
import torvy.ds.CorePortable.ItemQueryRequest;
import torvy.ds.CorePortable.ItemQueryResponse;
import torvy.ds.CorePortable.QueryOptions;
import vasko.options.OptionsProtoPortable.InitializeOptions;
import vasko.torvy_api.OptionsPortable.TorvyOptions;
import nativetest.Expect;
import nativetest.HostProgram;
import nativetest.TempDirectory;

/**
 * Sign-in over the whole core, as the app does it: the cloud store over the Java HTTP
 * transport (HttpClient against the storage stand-in), the client API over the looper
 * delegate; initialize and the account answered on the looper, then a second core over the
 * same database answering the stored account while offline and closed without a shutdown;
 * the database checked with sqlite3 at the end.
 */
public final class SignInJourneyTest {
  static final long WAIT_S = 60;
  static final int SUCCESS = 1;

  static String sqlite(Path database, String query) throws IOException, InterruptedException {
    Process process = new ProcessBuilder("sqlite3", database.toString(), query)
        .redirectErrorStream(true).start();
    String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
    Expect.equal(0, process.waitFor(), "sqlite3 " + query + ": " + out);
    return out;
  }

  static String userName(byte[] account) {
    try {
      return Account.parseFrom(account).getUser().getName();
    } catch (InvalidProtocolBufferException e) {
      return "<" + e.getMessage() + ">";
    }
  }

  public static void main(String[] args) throws Exception {
    HostProgram.require("sqlite3", "sqlite3");
    System.loadLibrary("vasko_native_testing");
    Path directory = TempDirectory.create("sign_in_journey");
    Path database = directory.resolve("vasko.db");
    long standIn = BindingProbe.startStandIn(directory.toString());
    String about = "{\"rootFolderId\":\"root-1\",\"user\":{\"displayName\":\"Ann\"}}";
    for (int i = 0; i < 2; ++i) {
      BindingProbe.scriptAnswer(standIn, 200, new String[] {"Content-Type", "application/json"},
          about.getBytes(StandardCharsets.UTF_8));
    }
    LooperDelegate delegate = new LooperDelegate();
    delegate.http = new HttpClientTransport(BindingProbe.standInCertificate(standIn), "test-token");
    byte[] options = InitializeOptions.newBuilder()
        .setLogLevel(InitializeOptions.LogLevel.LOG_LEVEL_DEBUG)
        .setUseAsyncLocalStore(true)
        .setTorvyOptions(TorvyOptions.newBuilder()
            .setApiRootUrl(BindingProbe.standInUrl(standIn, ""))
            .setBackendInstance(TorvyOptions.BackendInstanceType.CUSTOM)
            .setRequestTimeoutMs(10_000))
        .setDatabasePath(database.toString())
        .build()
        .toByteArray();
    long store = Quillbind__CloudStore_Factory.native_createReal(options, delegate);
    long vasko = Quillbind__Vasko_Factory.native_create(delegate);
    Expect.isTrue(store != 0 && vasko != 0, "both handles made");

    CompletableFuture<String> initialized = new CompletableFuture<>();
    Quillbind__Vasko.native_initialize(vasko, store, options,
        status -> initialized.complete(status + " on " + Thread.currentThread().getName()));
    Expect.equal(SUCCESS + " on client_looper", initialized.get(WAIT_S, TimeUnit.SECONDS),
        "initialize answers on the looper");

    CompletableFuture<String> account = new CompletableFuture<>();
    Quillbind__Vasko.native_getAccount(vasko, (status, bytes) -> account.complete(
        status + " " + userName(bytes) + " on " + Thread.currentThread().getName()));
    Expect.equal(SUCCESS + " Ann on client_looper", account.get(WAIT_S, TimeUnit.SECONDS),
        "the account is fetched and answered on the looper");

    // A paged local query of starred items: a page handle, its response, the next page.
    CompletableFuture<Long> paged = new CompletableFuture<>();
    Quillbind__Vasko.native_queryPaged(vasko,
        ItemQueryRequest.newBuilder().setStarred(true).build().toByteArray(),
        QueryOptions.newBuilder().setLocalOnly(true).setPageSize(10).build().toByteArray(),
        paged::complete);
    long page = paged.get(WAIT_S, TimeUnit.SECONDS);
    Expect.isTrue(page != 0, "a page handle");
    ItemQueryResponse first = ItemQueryResponse.parseFrom(Quillbind__QueryPage.native_queryResponse(page));
    Expect.isTrue(first.hasStatus(), "the page holds its response");
    Quillbind__QueryPage.native_setPageSize(page, 5);
    CompletableFuture<Long> next = new CompletableFuture<>();
    Quillbind__QueryPage.native_getNextQueryPage(page, next::complete);
    long nextPage = next.get(WAIT_S, TimeUnit.SECONDS);
    Expect.isTrue(nextPage != 0 && nextPage != page, "the next page is a new handle");
    // The old handle stays usable until closed (its page may have handed its response on).
    ItemQueryResponse.parseFrom(Quillbind__QueryPage.native_queryResponse(page));
    Quillbind__QueryPage.native_close(page);
    Quillbind__QueryPage.native_close(nextPage);

    long observer = Quillbind__Vasko.native_registerChangeNotifyObserver(vasko, response -> {});
    Expect.isTrue(observer != 0, "a change observer id");
    Quillbind__Vasko.native_unregisterChangeNotifyObserver(vasko, observer);

    CompletableFuture<Integer> cache = new CompletableFuture<>();
    Quillbind__Vasko.native_setFullCacheCorpusForTest(vasko, cache::complete);
    Expect.equal(SUCCESS, (int) cache.get(WAIT_S, TimeUnit.SECONDS), "cache type set");

    Quillbind__Vasko.native_shutdown(vasko);
    Expect.isTrue(Quillbind__Vasko.native_hasShutdown(vasko), "shut down");
    Quillbind__Vasko.native_close(vasko);
    Quillbind__CloudStore.native_close(store);
    delegate.shutdown();

    // A second core over the same database, offline, closed without a shutdown: the close
    // shuts it down first, so its threads end before its state goes.
    LooperDelegate offline = new LooperDelegate();
    offline.online = false;
    offline.http = delegate.http;
    long store2 = Quillbind__CloudStore_Factory.native_createReal(options, offline);
    long vasko2 = Quillbind__Vasko_Factory.native_create(offline);
    CompletableFuture<Integer> reopened = new CompletableFuture<>();
    Quillbind__Vasko.native_initialize(vasko2, store2, options, reopened::complete);
    Expect.equal(SUCCESS, (int) reopened.get(WAIT_S, TimeUnit.SECONDS), "reopened offline");
    CompletableFuture<String> offlineAccount = new CompletableFuture<>();
    Quillbind__Vasko.native_getAccount(vasko2, (status, bytes) -> offlineAccount.complete(
        status + " " + userName(bytes)));
    Expect.equal(SUCCESS + " Ann", offlineAccount.get(WAIT_S, TimeUnit.SECONDS),
        "the stored account answers while offline");
    Quillbind__Vasko.native_close(vasko2);
    Quillbind__CloudStore.native_close(store2);
    offline.shutdown();

    for (String request : BindingProbe.standInRequests(standIn)) {
      Expect.isTrue(request.contains("Authorization: Bearer test-token"), "every request carries "
          + "the token: " + request.split("\n")[0]);
    }
    BindingProbe.stopStandIn(standIn);
    Expect.equal("103", sqlite(database, "PRAGMA user_version"), "the schema version");
    Expect.equal("3", sqlite(database, "SELECT value FROM properties WHERE property = 'cache_type'"),
        "cache_type after setFullCacheCorpusForTest");
    System.out.println("SignInJourneyTest: 13 passed, 0 failed");
  }
}

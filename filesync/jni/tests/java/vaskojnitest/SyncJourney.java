package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import nativetest.Expect;
import nativetest.HostProgram;
import nativetest.TempDirectory;
import torvy.ds.CorePortable.CreateItemRequest;
import torvy.ds.CorePortable.DeleteItemRequest;
import torvy.ds.CorePortable.ItemField;
import torvy.ds.CorePortable.ItemQueryRequest;
import torvy.ds.CorePortable.ItemQueryResponse;
import torvy.ds.CorePortable.MutateItemResponse;
import torvy.ds.CorePortable.ParentSpec;
import torvy.ds.CorePortable.QueryOptions;
import torvy.ds.CorePortable.UpdateItemRequest;
import vasko.options.OptionsProtoPortable.BackfillOptions;
import vasko.options.OptionsProtoPortable.ExponentialBackoffOptions;
import vasko.options.OptionsProtoPortable.InitializeOptions;
import vasko.options.OptionsProtoPortable.SchemaGroup;
import vasko.options.OptionsProtoPortable.TokenBucketOptions;
import vasko.torvy_api.OptionsPortable.TorvyOptions;

/**
 * One core driven from Java as the app drives it, over the storage stand-in serving its own
 * files (root folder "root-1"): the cloud store over HttpClient, the client API over the
 * looper delegate, a fresh database in a temporary directory, no push delay, no fetch
 * throttle, a short push timer and retry backoff. Results are awaited on futures;
 * conditions on the stand-in or the database are polled under a one-minute hang guard.
 */
final class SyncJourney {
  static final String ROOT = "root-1";
  static final String FOLDER_MIME = "application/vnd.zarnex-apps.folder";
  static final long WAIT_S = 60;
  static final int SUCCESS = 1;

  final Path directory;
  final Path database;
  final long standIn;
  final LooperDelegate delegate = new LooperDelegate();
  final byte[] options;
  long store;
  long vasko;

  SyncJourney(String name) throws Exception {
    HostProgram.require("sqlite3", "sqlite3");
    directory = TempDirectory.create(name);
    database = directory.resolve("vasko.db");
    standIn = BindingProbe.startStandIn(directory.toString());
    Expect.isTrue(standIn != 0, "the stand-in starts");
    command("{\"cmd\":\"serve_files\",\"largest_change_id\":500,\"root_id\":\"" + ROOT + "\"}");
    delegate.http = new HttpClientTransport(BindingProbe.standInCertificate(standIn), "test-token");
    options = InitializeOptions.newBuilder()
        .setUseAsyncLocalStore(true)
        .setSchemaGroup(SchemaGroup.IOS)
        .setBackfillOptions(BackfillOptions.newBuilder().setBackfillEnabled(false))
        .setReadTokenBucket(TokenBucketOptions.newBuilder().setMinQps(1).setMaxQps(100))
        .addDefaultFields(ItemField.TITLE)
        .addDefaultFields(ItemField.MIME_TYPE)
        .setPushDelayMs(0)
        .setFetchTaskThrottleTimeMs(0)
        // A refused push is retried by the push timer and the retry backoff: both short, so
        // a retry comes well inside the hang guard.
        .setPushTimerIntervalMs(500)
        .setRetryBackoff(ExponentialBackoffOptions.newBuilder().setInitialDelayMs(50)
            .setMaxDelayMs(1000))
        .setTorvyOptions(TorvyOptions.newBuilder()
            .setApiRootUrl(BindingProbe.standInUrl(standIn, ""))
            .setBackendInstance(TorvyOptions.BackendInstanceType.CUSTOM)
            .setRequestTimeoutMs(20_000))
        .setDatabasePath(database.toString())
        .build()
        .toByteArray();
  }

  /** A scripted JSON answer of the stand-in (status 200). */
  static String jsonAnswer(String json) {
    return "{\"status\":200,\"headers\":[[\"Content-Type\",\"application/json\"]],"
        + "\"body_b64\":\"" + Base64.getEncoder().encodeToString(
            json.getBytes(StandardCharsets.UTF_8)) + "\"}";
  }

  /**
   * Builds the core and initializes it. The first start's account, change-log probe and
   * (empty) shared-space list are scripted: the stand-in's files serve neither the account
   * nor that list.
   */
  void start() throws Exception {
    String about = jsonAnswer("{\"rootFolderId\":\"" + ROOT + "\",\"user\":{\"displayName\":\"Ann\"}}");
    command("{\"cmd\":\"script\",\"answers\":[" + about + ",{\"status\":200,\"batch\":["
        + jsonAnswer("{\"largestChangeId\":\"500\"}") + "]}," + jsonAnswer("{\"items\":[]}") + ","
        + about + "]}");
    store = Quillbind__CloudStore_Factory.native_createReal(options, delegate);
    vasko = Quillbind__Vasko_Factory.native_create(delegate);
    Expect.isTrue(store != 0 && vasko != 0, "both handles made");
    CompletableFuture<Integer> initialized = new CompletableFuture<>();
    Quillbind__Vasko.native_initialize(vasko, store, options, initialized::complete);
    Expect.equal(SUCCESS, (int) initialized.get(WAIT_S, TimeUnit.SECONDS), "initialized");
  }

  String command(String json) {
    String answer = BindingProbe.standInCommand(standIn, json).trim();
    Expect.isTrue(!answer.contains("\"error\""), json + " answered " + answer);
    return answer;
  }

  /** Another client's file (or folder) under `parent`. */
  void remoteFile(String id, String title, String mime, String parent) {
    command("{\"cmd\":\"edit_file\",\"id\":\"" + id + "\",\"fields\":{\"title\":\"" + title
        + "\",\"mimeType\":\"" + mime + "\",\"parents\":[{\"id\":\"" + parent + "\"}]}}");
  }

  /** Each stand-in file as {id, title, parents, trashed, etag}. */
  List<String[]> files() {
    List<String[]> files = new ArrayList<>();
    for (String line : BindingProbe.standInFiles(standIn)) files.add(line.split("\\|", -1));
    return files;
  }

  /** The stand-in file titled `title`, or null. */
  String[] fileTitled(String title) {
    for (String[] file : files()) {
      if (file[1].equals(title)) return file;
    }
    return null;
  }

  String[] fileWithId(String id) {
    for (String[] file : files()) {
      if (file[0].equals(id)) return file;
    }
    return null;
  }

  MutateItemResponse create(String title, String mime, String parent) throws Exception {
    CompletableFuture<byte[]> answer = new CompletableFuture<>();
    Quillbind__Vasko.native_create(vasko, CreateItemRequest.newBuilder().setTitle(title)
        .setMimeType(mime).addParent(parent).build().toByteArray(), answer::complete);
    return MutateItemResponse.parseFrom(answer.get(WAIT_S, TimeUnit.SECONDS));
  }

  MutateItemResponse update(UpdateItemRequest request) throws Exception {
    CompletableFuture<byte[]> answer = new CompletableFuture<>();
    Quillbind__Vasko.native_update(vasko, request.toByteArray(), answer::complete);
    return MutateItemResponse.parseFrom(answer.get(WAIT_S, TimeUnit.SECONDS));
  }

  MutateItemResponse delete(String id) throws Exception {
    CompletableFuture<byte[]> answer = new CompletableFuture<>();
    Quillbind__Vasko.native_delete(vasko,
        DeleteItemRequest.newBuilder().setItemId(id).build().toByteArray(), answer::complete);
    return MutateItemResponse.parseFrom(answer.get(WAIT_S, TimeUnit.SECONDS));
  }

  ItemQueryResponse children(String parent, boolean localOnly) throws Exception {
    CompletableFuture<byte[]> answer = new CompletableFuture<>();
    Quillbind__Vasko.native_queryAll(vasko,
        ItemQueryRequest.newBuilder().addParentSpecs(ParentSpec.newBuilder().setId(parent))
            .build().toByteArray(),
        QueryOptions.newBuilder().setLocalOnly(localOnly).build().toByteArray(),
        answer::complete);
    return ItemQueryResponse.parseFrom(answer.get(WAIT_S, TimeUnit.SECONDS));
  }

  /** The titles of a response's items, sorted, joined by ",". */
  static String titles(ItemQueryResponse response) {
    List<String> titles = new ArrayList<>();
    for (var item : response.getItemList()) titles.add(item.getTitle());
    titles.sort(null);
    return String.join(",", titles);
  }

  /** The local items a local-only query answers. */
  ItemQueryResponse queryLocal(ItemQueryRequest request) throws Exception {
    CompletableFuture<byte[]> answer = new CompletableFuture<>();
    Quillbind__Vasko.native_queryAll(vasko, request.toByteArray(),
        QueryOptions.newBuilder().setLocalOnly(true).build().toByteArray(), answer::complete);
    return ItemQueryResponse.parseFrom(answer.get(WAIT_S, TimeUnit.SECONDS));
  }

  /**
   * Takes the device and the stand-in offline (`online` false) or back: the delegate's
   * answer, the stand-in's ports, and the core's network listener told of the change.
   */
  void setOnline(boolean online) throws InterruptedException {
    waitUntil("the core listening for network changes", () -> delegate.networkListener != 0);
    command("{\"cmd\":\"offline\",\"on\":" + !online + "}");
    delegate.online = online;
    Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_call(
        delegate.networkListener, online);
  }

  /** Pushes one local file under the root and answers its stand-in id, the queue drained. */
  String pushedFile(String title) throws Exception {
    MutateItemResponse created = create(title, "text/plain", ROOT);
    Expect.equal(SUCCESS, created.getStatus().getNumber(), "created " + title + " locally: "
        + created.getErrorMessage());
    waitUntil(title + " on the stand-in", () -> fileTitled(title) != null);
    String id = fileTitled(title)[0];
    waitUntil(title + "'s cloud id locally",
        () -> sqlite("SELECT count(*) FROM items WHERE id = '" + id + "'").equals("1"));
    awaitEmptyQueue();
    return id;
  }

  /** The local title of item `id` ("" when there is none). */
  String localTitle(String id) {
    return sqlite("SELECT title FROM items WHERE is_tombstone = 0 AND id = '" + id + "'");
  }

  /** PollForChanges; its status. */
  int poll() throws Exception {
    CompletableFuture<Integer> polled = new CompletableFuture<>();
    Quillbind__Vasko.native_pollForChanges(vasko, (status, count, changeId) -> polled.complete(status));
    return polled.get(WAIT_S, TimeUnit.SECONDS);
  }

  /** Polls `condition` until it holds; a minute without it fails the journey. */
  static void waitUntil(String what, BooleanSupplier condition) throws InterruptedException {
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_S);
    while (!condition.getAsBoolean()) {
      if (System.nanoTime() > deadline) throw new AssertionError("never saw " + what);
      Thread.sleep(20);
    }
  }

  String sqlite(String query) {
    try {
      Process process = new ProcessBuilder("sqlite3", database.toString(), query)
          .redirectErrorStream(true).start();
      String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8)
          .trim();
      Expect.equal(0, process.waitFor(), "sqlite3 " + query + ": " + out);
      return out;
    } catch (IOException | InterruptedException e) {
      throw new AssertionError(e);
    }
  }

  /** Until the database holds no queued operation: every push answered and applied. */
  void awaitEmptyQueue() throws InterruptedException {
    waitUntil("an empty operation queue",
        () -> sqlite("SELECT count(*) FROM operations").equals("0"));
  }

  /** Shuts the core down and closes it, the delegate and the stand-in. */
  void close() throws Exception {
    if (vasko != 0) {
      Quillbind__Vasko.native_shutdown(vasko);
      Quillbind__Vasko.native_close(vasko);
      Quillbind__CloudStore.native_close(store);
    }
    delegate.shutdown();
    BindingProbe.stopStandIn(standIn);
  }
}

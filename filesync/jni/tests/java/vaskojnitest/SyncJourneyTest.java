package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import com.google.protobuf.InvalidProtocolBufferException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import nativetest.Expect;
import torvy.ds.CorePortable.Item;
import torvy.ds.CorePortable.ItemQueryRequest;
import torvy.ds.CorePortable.ItemQueryResponse;
import torvy.ds.CorePortable.ListChangesResponse;
import torvy.ds.CorePortable.ParentSpec;
import torvy.ds.CorePortable.SortSpec;
import torvy.ds.CorePortable.MutateItemResponse;
import torvy.ds.CorePortable.UpdateItemRequest;

/**
 * Sync journeys of the whole core from Java, one per run (the journey's name is the
 * argument), each checked on the stand-in's files and in the database with sqlite3.
 */
public final class SyncJourneyTest {
  interface Journey {
    void run(SyncJourney core) throws Exception;
  }

  /** Another client made a folder tree; the first start and its queries bring it in. */
  static void initialSync(SyncJourney core) throws Exception {
    core.remoteFile("srv-docs", "Docs", SyncJourney.FOLDER_MIME, SyncJourney.ROOT);
    core.remoteFile("srv-sub", "Sub", SyncJourney.FOLDER_MIME, "srv-docs");
    core.remoteFile("srv-a", "a.txt", "text/plain", "srv-docs");
    core.remoteFile("srv-b", "b.txt", "text/plain", "srv-sub");
    core.remoteFile("srv-top", "top.txt", "text/plain", SyncJourney.ROOT);
    core.start();
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the first poll");
    Expect.equal("Docs,top.txt", SyncJourney.titles(core.children(SyncJourney.ROOT, false)),
        "the root's children");
    Expect.equal("Sub,a.txt", SyncJourney.titles(core.children("srv-docs", false)),
        "the folder's children");
    Expect.equal("b.txt", SyncJourney.titles(core.children("srv-sub", false)),
        "the subfolder's children");
    // Now stored: answered locally, and in the database.
    Expect.equal("Sub,a.txt", SyncJourney.titles(core.children("srv-docs", true)),
        "the folder's children answered locally");
    Expect.equal("srv-a|srv-b|srv-docs|srv-sub|srv-top", core.sqlite(
        "SELECT id FROM items WHERE is_tombstone = 0 AND id LIKE 'srv-%' ORDER BY id")
        .replace('\n', '|'), "the tree in the database");
    core.awaitEmptyQueue();
  }

  /** Local create, rename, move and delete, each pushed to the stand-in. */
  static void localChangesPushed(SyncJourney core) throws Exception {
    core.start();
    MutateItemResponse folder = core.create("Docs", SyncJourney.FOLDER_MIME, SyncJourney.ROOT);
    Expect.equal(SyncJourney.SUCCESS, folder.getStatus().getNumber(), "folder created locally: "
        + folder.getErrorMessage());
    MutateItemResponse file = core.create("a.txt", "text/plain", SyncJourney.ROOT);
    Expect.equal(SyncJourney.SUCCESS, file.getStatus().getNumber(), "file created locally: "
        + file.getErrorMessage());
    SyncJourney.waitUntil("both creates on the stand-in",
        () -> core.fileTitled("Docs") != null && core.fileTitled("a.txt") != null);
    String folderId = core.fileTitled("Docs")[0];
    String fileId = core.fileTitled("a.txt")[0];
    Expect.equal(SyncJourney.ROOT, core.fileTitled("a.txt")[2], "the file's parent");
    // The merge gives the local items the stand-in's ids.
    SyncJourney.waitUntil("the cloud ids locally", () -> core.sqlite(
        "SELECT count(*) FROM items WHERE id IN ('" + folderId + "','" + fileId + "')").equals("2"));

    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder().setItemId(fileId)
        .setTitle("b.txt").build()).getStatus().getNumber(), "renamed locally");
    SyncJourney.waitUntil("the rename on the stand-in",
        () -> "b.txt".equals(core.fileWithId(fileId)[1]));
    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder().setItemId(fileId)
        .addAddParent(folderId).addRemoveParent(SyncJourney.ROOT).build()).getStatus().getNumber(),
        "moved locally");
    SyncJourney.waitUntil("the move on the stand-in",
        () -> folderId.equals(core.fileWithId(fileId)[2]));
    Expect.equal(SyncJourney.SUCCESS, core.delete(fileId).getStatus().getNumber(),
        "deleted locally");
    SyncJourney.waitUntil("the deletion on the stand-in", () -> core.fileWithId(fileId) == null);
    Expect.isTrue(core.fileWithId(folderId) != null, "the folder stays");

    core.awaitEmptyQueue();
    Expect.equal("Docs", core.sqlite("SELECT title FROM items WHERE id = '" + folderId + "'"),
        "the folder in the database");
    Expect.equal("0", core.sqlite("SELECT count(*) FROM items WHERE is_tombstone = 0 AND id = '"
        + fileId + "'"), "the deleted file is gone from the database");
  }

  /** Another client's new file, found by pollForChanges, reaches the observer and a live list. */
  static void remoteChangePolled(SyncJourney core) throws Exception {
    core.remoteFile("srv-old", "old.txt", "text/plain", SyncJourney.ROOT);
    core.start();
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the first poll");
    // Sorted by title: a list without a sort order only updates or removes its entries.
    ItemQueryRequest rootChildren = ItemQueryRequest.newBuilder()
        .addParentSpecs(ParentSpec.newBuilder().setId(SyncJourney.ROOT))
        .setSortSpec(SortSpec.newBuilder().setSortOrder(SortSpec.SortType.TITLE)
            .setDirection(SortSpec.SortDirection.ASCENDING)).build();
    CompletableFuture<Long> created = new CompletableFuture<>();
    Quillbind__ScrollList_Factory.native_create(core.vasko, rootChildren.toByteArray(), 50, 10,
        false, (status, message, flag, list) -> {
          if (status == SyncJourney.SUCCESS) {
            created.complete(list);
          } else {
            created.completeExceptionally(new AssertionError("live list: " + status + " " + message));
          }
        }, (status, message) -> {}, () -> {});
    long list = created.get(SyncJourney.WAIT_S, TimeUnit.SECONDS);
    SyncJourney.waitUntil("old.txt in the live list",
        () -> Quillbind__ScrollList.native_getCount(list) == 1);

    CompletableFuture<ListChangesResponse> observed = new CompletableFuture<>();
    long observer = Quillbind__Vasko.native_registerChangeNotifyObserver(core.vasko, bytes -> {
      try {
        ListChangesResponse changes = ListChangesResponse.parseFrom(bytes);
        for (var change : changes.getChangesList()) {
          if (change.getItemId().equals("srv-new")) observed.complete(changes);
        }
      } catch (InvalidProtocolBufferException e) {
        observed.completeExceptionally(e);
      }
    });
    core.remoteFile("srv-new", "new.txt", "text/plain", SyncJourney.ROOT);
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the poll after the remote change");
    ListChangesResponse changes = observed.get(SyncJourney.WAIT_S, TimeUnit.SECONDS);
    Expect.isTrue(!changes.getFromLocalOperations(), "the notification is a merge's");
    SyncJourney.waitUntil("new.txt in the live list",
        () -> Quillbind__ScrollList.native_getCount(list) == 2);
    List<String> titles = new ArrayList<>();
    for (int i = 0; i < 2; ++i) {
      CompletableFuture<byte[]> item = new CompletableFuture<>();
      Quillbind__ScrollList.native_getItem(list, i, (bytes, status) -> item.complete(bytes));
      titles.add(Item.parseFrom(item.get(SyncJourney.WAIT_S, TimeUnit.SECONDS)).getTitle());
    }
    Expect.equal("[new.txt, old.txt]", titles.toString(), "the live list's items, by title");
    Quillbind__Vasko.native_unregisterChangeNotifyObserver(core.vasko, observer);
    Quillbind__ScrollList.native_close(list);
    Expect.equal("new.txt", core.localTitle("srv-new"), "the new file in the database");
    core.awaitEmptyQueue();
  }

  /** Offline, a create is queued and answered locally; back online the queue drains. */
  static void offlineAndBack(SyncJourney core) throws Exception {
    core.start();
    core.setOnline(false);
    MutateItemResponse created = core.create("offline.txt", "text/plain", SyncJourney.ROOT);
    Expect.equal(SyncJourney.SUCCESS, created.getStatus().getNumber(), "created offline: "
        + created.getErrorMessage());
    Expect.equal("offline.txt", SyncJourney.titles(core.queryLocal(ItemQueryRequest.newBuilder()
        .addParentSpecs(ParentSpec.newBuilder().setId(SyncJourney.ROOT)).build())),
        "the local query answers the new file offline");
    Expect.isTrue(!core.sqlite("SELECT count(*) FROM operations").equals("0"),
        "the create is queued");
    Expect.isTrue(core.fileTitled("offline.txt") == null, "nothing reached the stand-in");
    core.setOnline(true);
    SyncJourney.waitUntil("offline.txt on the stand-in", () -> core.fileTitled("offline.txt") != null);
    core.awaitEmptyQueue();
    String id = core.fileTitled("offline.txt")[0];
    SyncJourney.waitUntil("the cloud id locally",
        () -> core.localTitle(id).equals("offline.txt"));
  }

  /** A 401 answering a batch part reaches notifyInvalidCredentialInBatchResponse. */
  static void invalidCredentialInBatch(SyncJourney core) throws Exception {
    core.start();
    core.delegate.headerNamesToRead = new String[] {"Content-Type"};
    core.command("{\"cmd\":\"batch_part_fault\",\"part\":0,\"status\":401,"
        + "\"reason\":\"authError\"}");
    MutateItemResponse created = core.create("denied.txt", "text/plain", SyncJourney.ROOT);
    Expect.equal(SyncJourney.SUCCESS, created.getStatus().getNumber(), "created locally");
    SyncJourney.waitUntil("the invalid credential notified", () -> {
      for (String call : core.delegate.calls()) {
        if (call.startsWith("notify")) return true;
      }
      return false;
    });
    // The refused part was not applied; the push is retried and then lands.
    SyncJourney.waitUntil("denied.txt on the stand-in", () -> core.fileTitled("denied.txt") != null);
    core.awaitEmptyQueue();
  }

  /**
   * Renamed locally while offline and by another client meanwhile: once back online and
   * polled, the stand-in and the database hold the same one of the two titles.
   */
  static void conflictingRenames(SyncJourney core) throws Exception {
    core.start();
    String id = core.pushedFile("a.txt");
    core.setOnline(false);
    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder().setItemId(id)
        .setTitle("local.txt").build()).getStatus().getNumber(), "renamed locally");
    core.command("{\"cmd\":\"edit_file\",\"id\":\"" + id + "\",\"fields\":{\"title\":\"remote.txt\"}}");
    core.setOnline(true);
    core.awaitEmptyQueue();
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the poll after the push");
    core.awaitEmptyQueue();
    String remote = core.fileWithId(id)[1];
    Expect.isTrue(remote.equals("local.txt") || remote.equals("remote.txt"),
        "the stand-in holds one of the titles: " + remote);
    SyncJourney.waitUntil("both sides agree on " + remote, () -> core.localTitle(id).equals(
        core.fileWithId(id)[1]));
  }

  /**
   * A rename whose push gets 412 "conditionNotMet" (the stand-in refuses the file's next
   * change once; etags are checked, and another client has edited the file): the engine
   * keeps the operation queued and pushes it again, and after a poll brings the other
   * client's edit in, both sides hold the local title, and the other client's description
   * stays.
   */
  static void preconditionFailedPush(SyncJourney core) throws Exception {
    core.start();
    String id = core.pushedFile("a.txt");
    core.command("{\"cmd\":\"if_match\",\"on\":true}");
    core.command("{\"cmd\":\"edit_file\",\"id\":\"" + id + "\",\"fields\":{\"description\":\"theirs\"}}");
    core.command("{\"cmd\":\"refuse\",\"id\":\"" + id + "\",\"status\":412,"
        + "\"reason\":\"conditionNotMet\",\"upload\":false}");
    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder().setItemId(id)
        .setTitle("mine.txt").build()).getStatus().getNumber(), "renamed locally");
    SyncJourney.waitUntil("the push refused with 412",
        () -> core.command("{\"cmd\":\"refusals\"}").contains("\"refusals\":[]"));
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the poll of the other client's edit");
    SyncJourney.waitUntil("the rename on the stand-in",
        () -> core.fileWithId(id)[1].equals("mine.txt"));
    core.awaitEmptyQueue();
    Expect.equal("mine.txt", core.localTitle(id), "both sides agree on the title");
    Expect.isTrue(core.command("{\"cmd\":\"files\"}").contains("\"description\":\"theirs\""),
        "the other client's edit is kept on the stand-in");
  }

  /** The titles of the pinned items, as a local query answers them. */
  static String pinnedTitles(SyncJourney core) throws Exception {
    ItemQueryResponse pinned = core.queryLocal(ItemQueryRequest.newBuilder().setPinned(true).build());
    for (Item item : pinned.getItemList()) {
      Expect.isTrue(item.getOfflineData().getPinned(), item.getTitle() + " carries the pin");
    }
    return SyncJourney.titles(pinned);
  }

  /**
   * Pinning a file for offline keeps the pin locally through another client's rename of it
   * merged by a poll, and unpinning clears it. (The binding gives the core no content cache,
   * so a pinned file's bytes are not downloaded through it.)
   */
  static void pinForOffline(SyncJourney core) throws Exception {
    core.remoteFile("srv-pin", "pin.txt", "text/plain", SyncJourney.ROOT);
    core.remoteFile("srv-other", "other.txt", "text/plain", SyncJourney.ROOT);
    core.start();
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the first poll");
    Expect.equal("pin.txt", core.localTitle("srv-pin"), "the file is local");
    Expect.equal("", pinnedTitles(core), "nothing pinned yet");
    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder()
        .setItemId("srv-pin").setPinned(true).build()).getStatus().getNumber(), "pinned");
    Expect.equal("pin.txt", pinnedTitles(core), "the pinned query");
    core.awaitEmptyQueue();

    core.command("{\"cmd\":\"edit_file\",\"id\":\"srv-pin\",\"fields\":{\"title\":\"renamed.txt\"}}");
    Expect.equal(SyncJourney.SUCCESS, core.poll(), "the poll of the remote rename");
    SyncJourney.waitUntil("the remote rename merged",
        () -> core.localTitle("srv-pin").equals("renamed.txt"));
    Expect.equal("renamed.txt", pinnedTitles(core), "the pin survives the merge");

    Expect.equal(SyncJourney.SUCCESS, core.update(UpdateItemRequest.newBuilder()
        .setItemId("srv-pin").setPinned(false).build()).getStatus().getNumber(), "unpinned");
    Expect.equal("", pinnedTitles(core), "the pin is cleared");
    core.awaitEmptyQueue();
    Expect.equal("renamed.txt", core.fileWithId("srv-pin")[1], "the stand-in keeps the rename");
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("vasko_native_testing");
    Journey journey;
    switch (args[0]) {
      case "initial_sync": journey = SyncJourneyTest::initialSync; break;
      case "local_changes_pushed": journey = SyncJourneyTest::localChangesPushed; break;
      case "remote_change_polled": journey = SyncJourneyTest::remoteChangePolled; break;
      case "offline_and_back": journey = SyncJourneyTest::offlineAndBack; break;
      case "invalid_credential_in_batch": journey = SyncJourneyTest::invalidCredentialInBatch; break;
      case "conflicting_renames": journey = SyncJourneyTest::conflictingRenames; break;
      case "precondition_failed_push": journey = SyncJourneyTest::preconditionFailedPush; break;
      case "pin_for_offline": journey = SyncJourneyTest::pinForOffline; break;
      default: throw new IllegalArgumentException("no journey " + args[0]);
    }
    SyncJourney core = new SyncJourney(args[0]);
    try {
      journey.run(core);
    } catch (Throwable failure) {
      // What the core asked of the stand-in, to tell a core fault from a journey's.
      for (String request : BindingProbe.standInRequests(core.standIn)) {
        String[] lines = request.split("\n");
        System.err.println("request: " + lines[0] + " | " + lines[lines.length - 1]
            .substring(0, Math.min(300, lines[lines.length - 1].length())));
      }
      throw failure;
    } finally {
      core.close();
    }
    System.out.println("SyncJourneyTest " + args[0] + ": passed");
  }
}

package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import nativetest.Expect;
import torvy.ds.CorePortable.ItemQueryResponse;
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

  public static void main(String[] args) throws Exception {
    System.loadLibrary("vasko_native_testing");
    Journey journey;
    switch (args[0]) {
      case "initial_sync": journey = SyncJourneyTest::initialSync; break;
      case "local_changes_pushed": journey = SyncJourneyTest::localChangesPushed; break;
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

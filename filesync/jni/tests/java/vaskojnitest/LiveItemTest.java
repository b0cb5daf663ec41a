package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__LiveItem;
import nativetest.Expect;
import torvy.ds.CorePortable.Item;
import torvy.ds.CorePortable.OfflineData;
import torvy.ds.CorePortable.Permission;
import torvy.ds.CorePortable.RecencyReason;
import torvy.ds.CorePortable.Space;
import torvy.ds.CorePortable.SpaceSpec;

/**
 * The getters of a live item holding every field they read (a title with NUL and a 4-byte
 * sequence, two owners, spaces 0, 2 and 2 again), and an unparsable item.
 */
public final class LiveItemTest {
  static byte[] fullItem() {
    Item.Builder item = Item.newBuilder()
        .setId("id/?%")
        .setTitle("t\u0000\ud83d\ude00")
        .setMimeType("x/y")
        .setStarred(true)
        .setTrashed(true)
        .setShared(true)
        .setCreateDateMillis(1000)
        .setModifiedDateMillis(11)
        .setModifiedByMeDateMillis(12)
        .setLastViewedByMeDateMillis(13)
        .setSharedWithMeDateMillis(23)
        .setQuotaBytesUsed(28)
        .addOwner(Permission.newBuilder().setName("own\u00e9"))
        .addOwner(Permission.newBuilder().setName("second"))
        .setSharingUser(Permission.newBuilder().setName("su"))
        .addFolderFeature("a")
        .addFolderFeature("b")
        .setRecencyDateMillis(70)
        .setRecencyDateReason(RecencyReason.VIEWED_BY_ME)
        .setOfflineData(OfflineData.newBuilder().setPinned(true))
        .setFolderColorRgb(0x123456)
        .setStableId(88);
    for (Space space : new Space[] {Space.UNKNOWN_SPACE, Space.APP_DATA_FOLDER, Space.APP_DATA_FOLDER}) {
      item.addSpace(SpaceSpec.newBuilder().setSpace(space));
    }
    return item.build().toByteArray();
  }

  public static void main(String[] args) {
    System.loadLibrary("vasko_native_testing");
    long item = BindingProbe.newLiveItem(fullItem());
    Expect.isTrue(item != 0, "the item parses");
    Expect.equal("id/?%", Quillbind__LiveItem.native_id(item), "id");
    Expect.equal("t\u0000\ud83d\ude00", Quillbind__LiveItem.native_title(item),
        "a title with NUL and a 4-byte sequence arrives whole");
    Expect.equal("x/y", Quillbind__LiveItem.native_mimeType(item), "mimeType");
    Expect.equal("own\u00e9", Quillbind__LiveItem.native_owner(item), "the first owner");
    Expect.equal("su", Quillbind__LiveItem.native_sharingUser(item), "sharingUser");
    Expect.isTrue(Quillbind__LiveItem.native_starred(item), "starred");
    Expect.isTrue(Quillbind__LiveItem.native_shared(item), "shared");
    Expect.isTrue(Quillbind__LiveItem.native_trashed(item), "trashed");
    Expect.isTrue(Quillbind__LiveItem.native_pinned(item), "pinned");
    Expect.equal("a|b", Quillbind__LiveItem.native_folderFeatures(item), "features joined");
    Expect.equal(5, Quillbind__LiveItem.native_spacesBitset(item),
        "spaces 0, 2 and 2 again: bits 0 and 2, the duplicate once");
    Expect.equal(0x123456L, Quillbind__LiveItem.native_folderColorRgb(item), "colour");
    Expect.equal(88L, Quillbind__LiveItem.native_stableId(item), "stableId");
    Expect.equal(1000L, Quillbind__LiveItem.native_createdDateMillis(item), "created");
    Expect.equal(11L, Quillbind__LiveItem.native_modifiedDateMillis(item), "modified");
    Expect.equal(12L, Quillbind__LiveItem.native_modifiedByMeDateMillis(item), "modifiedByMe");
    Expect.equal(13L, Quillbind__LiveItem.native_lastViewedByMeDateMillis(item), "lastViewed");
    Expect.equal(23L, Quillbind__LiveItem.native_sharedWithMeDateMillis(item), "sharedWithMe");
    Expect.equal(28L, Quillbind__LiveItem.native_quotaBytesUsed(item), "quota");
    Expect.equal(70L, Quillbind__LiveItem.native_recencyDateMillis(item), "recency");
    Expect.equal(4, Quillbind__LiveItem.native_recencyDateReason(item), "recency reason");
    Quillbind__LiveItem.native_close(item);
    Expect.equal(0L, BindingProbe.newLiveItem(new byte[] {0x0a, 0x05, 0x61}),
        "a truncated item is not wire data");
    System.out.println("LiveItemTest: 23 passed, 0 failed");
  }
}

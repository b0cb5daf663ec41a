package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__LiveItem;
import nativetest.Expect;

/** The getters of a live item holding every field they read, and of an unparsable item. */
public final class LiveItemTest {
  /**
   * An item with id "id/?%", title "t", NUL, U+1F600, MIME "x/y", starred, trashed, shared,
   * owners "owné" and "second", sharing user "su", features "a" and "b", spaces 0, 2, 2,
   * pinned offline, colour 0x123456, times 1000/11/12/13/23/70, quota 28, reason 4,
   * stable id 88.
   */
  static final String ITEM = "0a0569642f3f251a067400f09f98802203782f792801380150e807580b600c680d"
      + "7a071a056f776ec3a97a081a067365636f6e64b00101b80117e0011cfa02041a0273759203016192030162"
      + "e203020800e203020802e203020802b00446b804048a05021801b805d6e848c00558";

  static byte[] hex(String text) {
    byte[] out = new byte[text.length() / 2];
    for (int i = 0; i < out.length; ++i) {
      out[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
    }
    return out;
  }

  public static void main(String[] args) {
    System.loadLibrary("vasko_native_testing");
    long item = BindingProbe.newLiveItem(hex(ITEM));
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

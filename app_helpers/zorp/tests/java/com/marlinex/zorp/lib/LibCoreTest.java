package com.marlinex.zorp.lib;

import java.util.Arrays;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;
import nativetest.Expect;

/** Drives the four natives of libzorp through the JDK; the configured values are not known
 * here, so they are checked by their shapes. */
public final class LibCoreTest {
  private static final LibCore core = new LibCore();

  private static final String[] PATHS = {
    "api/apps/version", "api/register/txq", "api/register/profile", "api/register/full",
    "api/register/update", "api/feedbacks/categories", "api/feedbacks/lists",
    "api/feedbacks/detail", "api/feedbacks/add", "api/feedbacks/reply", "api/apps/lists",
    "api/apps/detail", "api/timelines/lists", "api/coupons/lists", "api/coupons/info",
    "api/coupons/code", "api/catalogs/lists", "api/catalogs/detail",
    "api/notifications/received", "api/users/info", "api/faqs/lists", "api/faqs/comments",
    "api/faqs/reply", "api/apps/menus", "api/news/api", "api/register/update", "api/apps/home",
  };

  private static void urls() {
    String first = core.getUrl(null, 101);
    Expect.isTrue(first.startsWith("https://"), "scheme");
    Expect.isTrue(first.endsWith("/zorp/api/apps/version"), "url 101: " + first);
    String base = first.substring(0, first.length() - PATHS[0].length());
    for (int code = 101; code <= 127; ++code) {
      Expect.equal(base + PATHS[code - 101], core.getUrl(new Object(), code), "url " + code);
    }
    Expect.equal(core.getUrl(null, 105), core.getUrl(null, 126), "105 and 126");
    for (int code : new int[] {100, 128, 0, -1, 200, Integer.MIN_VALUE}) {
      Expect.isTrue(core.getUrl(null, code) == null, "no url for " + code);
    }
  }

  private static void keyValues() {
    Expect.equal("TXQ_DEMO", core.getKeyVal(null, 200), "sender tag");
    Expect.isTrue(core.getKeyVal(null, 201).matches("[A-Za-z0-9]{24}"), "channel id");
    Expect.isTrue(core.getKeyVal(null, 202).matches("[A-Za-z0-9_-]{39}"), "api key");
    Expect.isTrue(core.getKeyVal(null, 203).matches("\\+[0-9]{13}"), "contact number");
    String rsa = core.getKeyVal(null, 204);
    Expect.equal(392, rsa.length(), "rsa key length");
    Expect.isTrue(java.util.Base64.getDecoder().decode(rsa).length == 294, "rsa key is base64");
    for (int code : new int[] {199, 205, 101}) {
      Expect.isTrue(core.getKeyVal(null, code) == null, "no value for " + code);
    }
  }

  private static void placements() {
    String a = core.getFacebookPlacement(null, 1);
    String b = core.getFacebookPlacement(null, 0);
    Expect.isTrue(a.matches("[0-9]{15}_[0-9]{15}"), "placement a");
    Expect.isTrue(b.matches("[0-9]{15}_[0-9]{15}"), "placement b");
    Expect.equal(a, core.getFacebookPlacement(null, -1), "flag -1 gives a");
    Expect.isTrue(!a.equals(b), "a and b differ");
  }

  private static void crypt() {
    Random random = new Random(1);
    for (int n : new int[] {1, 15, 16, 17, 1000, 2_097_151}) {
      byte[] plain = new byte[n];
      random.nextBytes(plain);
      byte[] cipher = core.crypt(null, plain, 0);
      Expect.equal((n / 16 + 1) * 16, cipher.length, "encrypted length of " + n);
      Expect.bytesEqual(plain, core.crypt(null, cipher, 1), "round trip of " + n);
      Expect.bytesEqual(cipher, core.crypt(null, plain, 0), "no state between calls");
    }
    Expect.isTrue(core.crypt(null, new byte[2_097_152], 0) == null, "too long");
    Expect.isTrue(core.crypt(null, new byte[2_097_152 + 16], 1) == null, "too long to decrypt");
    Expect.isTrue(core.crypt(null, new byte[0], 0) == null, "empty");
    Expect.isTrue(core.crypt(null, new byte[0], 1) == null, "empty decrypt");
    Expect.isTrue(core.crypt(null, null, 0) == null, "null array");
    Expect.isTrue(core.crypt(null, new byte[17], 1) == null, "partial block decrypt");

    // A block whose plaintext ends in 0 or 17: CBC's first block depends only on itself, so the
    // first 16 bytes of its encryption decrypt back to it, with nothing stripped.
    for (int last : new int[] {0, 17, 255}) {
      byte[] block = new byte[16];
      random.nextBytes(block);
      block[15] = (byte) last;
      byte[] first = Arrays.copyOf(core.crypt(null, block, 0), 16);
      Expect.bytesEqual(block, core.crypt(null, first, 1), "last byte " + last + " kept");
    }
    byte[] input = {1, 2, 3};
    core.crypt(null, input, 0);
    Expect.bytesEqual(new byte[] {1, 2, 3}, input, "input array untouched");
  }

  private static void threads() throws InterruptedException {
    AtomicBoolean failed = new AtomicBoolean(false);
    Thread[] workers = new Thread[4];
    for (int t = 0; t < workers.length; ++t) {
      final int seed = t;
      workers[t] = new Thread(() -> {
        Random random = new Random(seed);
        for (int i = 0; i < 200; ++i) {
          byte[] plain = new byte[1 + random.nextInt(300)];
          random.nextBytes(plain);
          if (!Arrays.equals(plain, core.crypt(null, core.crypt(null, plain, 0), 1))) {
            failed.set(true);
          }
          if (core.getUrl(null, 101 + i % 27) == null) failed.set(true);
        }
      });
      workers[t].start();
    }
    for (Thread w : workers) w.join();
    Expect.isTrue(!failed.get(), "concurrent calls");
  }

  public static void main(String[] args) throws InterruptedException {
    urls();
    keyValues();
    placements();
    crypt();
    threads();
    System.out.println("LibCoreTest: passed");
  }
}

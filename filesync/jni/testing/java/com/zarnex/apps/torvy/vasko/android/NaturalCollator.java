package com.zarnex.apps.torvy.vasko.android;

import java.math.BigInteger;
import java.text.Collator;
import java.text.ParseException;
import java.text.RuleBasedCollator;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * A natural title order for the collator's tests: runs of digits compare by value, other
 * runs with the US collator at primary strength (with ø as a variant of o), and titles equal
 * so far by the full collator. A reversed instance orders the other way round.
 */
public class NaturalCollator {
  private static final Collator PRIMARY = makeCollator(Collator.PRIMARY);
  private static final Collator FULL = makeCollator(Collator.TERTIARY);

  /** compare throws for this text (test hook); null: never. */
  public static volatile String throwOn = null;
  /** The texts of the last compare call. */
  public static volatile String lastA = null;
  public static volatile String lastB = null;

  private final boolean reversed;

  public NaturalCollator(boolean reversed) {
    this.reversed = reversed;
  }

  public native void useAsVaskoCollator();

  public int compare(String a, String b) {
    lastA = a;
    lastB = b;
    if (a.equals(throwOn) || b.equals(throwOn)) {
      throw new IllegalArgumentException("refused: " + throwOn);
    }
    int result = naturalCompare(a, b);
    return reversed ? -result : result;
  }

  public byte[] getCollationKey(byte[] buffer, int length) {
    return buffer;
  }

  private static Collator makeCollator(int strength) {
    try {
      RuleBasedCollator base = (RuleBasedCollator) Collator.getInstance(Locale.US);
      Collator collator = new RuleBasedCollator(base.getRules() + "& o ; \u00f8 & O ; \u00d8");
      collator.setStrength(strength);
      return collator;
    } catch (ParseException e) {
      throw new IllegalStateException(e);
    }
  }

  private static List<String> runs(String s) {
    List<String> out = new ArrayList<>();
    int i = 0;
    while (i < s.length()) {
      boolean digits = Character.isDigit(s.charAt(i));
      int j = i;
      while (j < s.length() && Character.isDigit(s.charAt(j)) == digits) j++;
      out.add(s.substring(i, j));
      i = j;
    }
    return out;
  }

  private static int naturalCompare(String a, String b) {
    List<String> x = runs(a);
    List<String> y = runs(b);
    for (int i = 0; i < Math.min(x.size(), y.size()); i++) {
      String p = x.get(i);
      String q = y.get(i);
      boolean pDigits = Character.isDigit(p.charAt(0));
      boolean qDigits = Character.isDigit(q.charAt(0));
      int c;
      if (pDigits && qDigits) {
        c = new BigInteger(p).compareTo(new BigInteger(q));
      } else if (pDigits != qDigits) {
        c = pDigits ? -1 : 1;
      } else {
        c = PRIMARY.compare(p, q);
      }
      if (c != 0) return c;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return FULL.compare(a, b);
  }
}

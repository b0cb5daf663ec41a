package com.kwel.gallery3d.refocus.util;

import camfxtest.EffectRecord;
import nativetest.Expect;

/** bokehInit on a class without mNativeContext fails cleanly and creates no engine. */
public final class KwelRefocusBokehNoFieldTest {
  public static void main(String[] args) {
    EffectRecord.clear();
    KwelRefocusBokeh bokeh = new KwelRefocusBokeh();
    Expect.equal(-1, bokeh.bokehInit(8, 8), "init without the field");
    Expect.equal(-1, bokeh.bokehClose(), "close without the field");
    Expect.equal(-1, bokeh.bokehReFocusGen(new byte[96], 1, 0, 0), "gen without the field");
    Expect.isTrue(EffectRecord.functions().isEmpty(), "no engine call: " + EffectRecord.calls());
    System.out.println("KwelRefocusBokehNoFieldTest: passed");
  }
}

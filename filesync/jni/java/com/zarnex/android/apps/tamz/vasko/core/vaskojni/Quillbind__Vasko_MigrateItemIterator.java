package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A callback the native core calls with a result. */
public interface Quillbind__Vasko_MigrateItemIterator {
  byte[] next();
}

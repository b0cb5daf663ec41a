package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** The host services the native core calls (see the binding's method table). */
public interface Quillbind__PlatformDelegate {
  int getJniKey();
  void execute(long a0, long a1);
  boolean hasVaskoLock();
  boolean isOnline();
  void listenForNetworkStatusChange(long a0);
  void doHttpRequest(long a0);
  void notifyInvalidCredentialInBatchResponse(long a0);
  void close();
}

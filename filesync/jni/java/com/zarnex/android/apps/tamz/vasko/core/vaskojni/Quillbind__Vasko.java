package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__Vasko {
  private Quillbind__Vasko() {}

  public static native void native_close(long a0);
  public static native void native_initialize(long a0, long a1, byte[] a2, Quillbind__Vasko_InitializeCallback a3);
  public static native void native_shutdown(long a0);
  public static native boolean native_hasShutdown(long a0);
  public static native void native_queryAll(long a0, byte[] a1, byte[] a2, Quillbind__Vasko_ItemQueryCallback a3);
  public static native void native_queryByIds(long a0, byte[] a1, Quillbind__Vasko_ItemQueryCallback a2);
  public static native void native_queryPaged(long a0, byte[] a1, byte[] a2, Quillbind__Vasko_QueryPageCallback a3);
  public static native void native_queryTeamTorvys(long a0, byte[] a1, byte[] a2, Quillbind__Vasko_ItemQueryCallback a3);
  public static native void native_queryWorkspaces(long a0, byte[] a1, Quillbind__Vasko_WorkspaceQueryCallback a2);
  public static native void native_queryWorkspacesByIds(long a0, byte[] a1, Quillbind__Vasko_WorkspaceFindByIdsCallback a2);
  public static native void native_createWorkspace(long a0, byte[] a1, Quillbind__Vasko_MutateWorkspaceCallback a2);
  public static native void native_deleteWorkspace(long a0, byte[] a1, Quillbind__Vasko_MutateWorkspaceCallback a2);
  public static native void native_updateWorkspace(long a0, byte[] a1, Quillbind__Vasko_MutateWorkspaceCallback a2);
  public static native void native_queryAppliedCategories(long a0, byte[] a1, Quillbind__Vasko_AppliedCategoryQueryCallback a2);
  public static native void native_pollForChanges(long a0, Quillbind__Vasko_PollForChangesCallback a1);
  public static native void native_update(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_remove(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_delete(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_emptyTrash(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_create(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_updateTeamTorvy(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_deleteTeamTorvy(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_createTeamTorvy(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_copy(long a0, byte[] a1, Quillbind__Vasko_MutateItemCallback a2);
  public static native void native_resetCache(long a0, Quillbind__Vasko_ResetCacheCallback a1);
  public static native void native_getAccount(long a0, Quillbind__Vasko_GetAccountCallback a1);
  public static native void native_getAppList(long a0, Quillbind__Vasko_GetAppListCallback a1);
  public static native void native_getAccountSettings(long a0, Quillbind__Vasko_GetAccountSettingsCallback a1);
  public static native long native_registerChangeNotifyObserver(long a0, Quillbind__Vasko_ListChangesCallback a1);
  public static native void native_unregisterChangeNotifyObserver(long a0, long a1);
  public static native long native_registerActivityObserver(long a0, Quillbind__Vasko_ActivityChangeCallback a1);
  public static native void native_migrateItemsForTest(long a0, Quillbind__Vasko_MigrateItemIterator a1, Quillbind__Vasko_VoidCallback a2);
  public static native void native_setFullCacheCorpusForTest(long a0, Quillbind__Vasko_VoidCallback a1);
}

package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.TreeSet;
import nativetest.Expect;

/**
 * Loads libvasko_native and checks its registration: every class declares exactly the
 * natives of the binding's table, each native is bound (calling it raises no
 * UnsatisfiedLinkError), native_close(0) does nothing, and natives called before
 * native_initialize answer GENERIC_ERROR or their default.
 */
public final class RegistrationTest {
  static final String PACKAGE = "com.zarnex.android.apps.tamz.vasko.core.vaskojni.";
  static final int GENERIC_ERROR = 3;
  /** A message with only its status field: field 1, varint 3. */
  static final byte[] GENERIC_ERROR_STATUS = {0x08, 0x03};

  static final String[] NATIVES = {
      "Quillbind__Vasko native_close (J)V",
      "Quillbind__Vasko native_initialize (JJ[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_InitializeCallback;)V",
      "Quillbind__Vasko native_shutdown (J)V",
      "Quillbind__Vasko native_hasShutdown (J)Z",
      "Quillbind__Vasko native_queryAll (J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V",
      "Quillbind__Vasko native_queryByIds (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V",
      "Quillbind__Vasko native_queryPaged (J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_QueryPageCallback;)V",
      "Quillbind__Vasko native_queryTeamTorvys (J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V",
      "Quillbind__Vasko native_queryWorkspaces (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_WorkspaceQueryCallback;)V",
      "Quillbind__Vasko native_queryWorkspacesByIds (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_WorkspaceFindByIdsCallback;)V",
      "Quillbind__Vasko native_createWorkspace (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V",
      "Quillbind__Vasko native_deleteWorkspace (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V",
      "Quillbind__Vasko native_updateWorkspace (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V",
      "Quillbind__Vasko native_queryAppliedCategories (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_AppliedCategoryQueryCallback;)V",
      "Quillbind__Vasko native_pollForChanges (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_PollForChangesCallback;)V",
      "Quillbind__Vasko native_update (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_remove (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_delete (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_emptyTrash (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_create (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_updateTeamTorvy (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_deleteTeamTorvy (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_createTeamTorvy (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_copy (J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V",
      "Quillbind__Vasko native_resetCache (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ResetCacheCallback;)V",
      "Quillbind__Vasko native_getAccount (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAccountCallback;)V",
      "Quillbind__Vasko native_getAppList (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAppListCallback;)V",
      "Quillbind__Vasko native_getAccountSettings (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAccountSettingsCallback;)V",
      "Quillbind__Vasko native_registerChangeNotifyObserver (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ListChangesCallback;)J",
      "Quillbind__Vasko native_unregisterChangeNotifyObserver (JJ)V",
      "Quillbind__Vasko native_registerActivityObserver (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ActivityChangeCallback;)J",
      "Quillbind__Vasko native_migrateItemsForTest (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MigrateItemIterator;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_VoidCallback;)V",
      "Quillbind__Vasko native_setFullCacheCorpusForTest (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_VoidCallback;)V",
      "Quillbind__Vasko_Factory native_create (Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__PlatformDelegate;)J",
      "Quillbind__CloudStore native_close (J)V",
      "Quillbind__CloudStore native_addItem (J[B)V",
      "Quillbind__CloudStore_Factory native_createReal ([BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__PlatformDelegate;)J",
      "Quillbind__CloudStore_Factory native_createFake ()J",
      "Quillbind__HttpRequestContext native_close (J)V",
      "Quillbind__HttpRequestContext native_getMethod (J)Ljava/lang/String;",
      "Quillbind__HttpRequestContext native_getUrl (J)Ljava/lang/String;",
      "Quillbind__HttpRequestContext native_isAsync (J)Z",
      "Quillbind__HttpRequestContext native_getRequestHeaders (J)[B",
      "Quillbind__HttpRequestContext native_hasRequestBody (J)Z",
      "Quillbind__HttpRequestContext native_addResponseHeader (JLjava/lang/String;Ljava/lang/String;)V",
      "Quillbind__HttpRequestContext native_readRequestBody (J[BI)I",
      "Quillbind__HttpRequestContext native_writeResponseBody (J[BI)Z",
      "Quillbind__HttpRequestContext native_onSuccess (JI)V",
      "Quillbind__HttpRequestContext native_onError (JILjava/lang/String;)V",
      "Quillbind__LiveItem native_close (J)V",
      "Quillbind__LiveItem native_id (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_stableId (J)J",
      "Quillbind__LiveItem native_title (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_mimeType (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_owner (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_starred (J)Z",
      "Quillbind__LiveItem native_shared (J)Z",
      "Quillbind__LiveItem native_pinned (J)Z",
      "Quillbind__LiveItem native_sharingUser (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_trashed (J)Z",
      "Quillbind__LiveItem native_modifiedDateMillis (J)J",
      "Quillbind__LiveItem native_lastViewedByMeDateMillis (J)J",
      "Quillbind__LiveItem native_quotaBytesUsed (J)J",
      "Quillbind__LiveItem native_folderFeatures (J)Ljava/lang/String;",
      "Quillbind__LiveItem native_spacesBitset (J)I",
      "Quillbind__LiveItem native_folderColorRgb (J)J",
      "Quillbind__LiveItem native_recencyDateMillis (J)J",
      "Quillbind__LiveItem native_recencyDateReason (J)I",
      "Quillbind__LiveItem native_createdDateMillis (J)J",
      "Quillbind__LiveItem native_modifiedByMeDateMillis (J)J",
      "Quillbind__LiveItem native_sharedWithMeDateMillis (J)J",
      "Quillbind__PlatformDelegate_HeaderMap native_close (J)V",
      "Quillbind__PlatformDelegate_HeaderMap native_get (JLjava/lang/String;)Ljava/lang/String;",
      "Quillbind__PlatformDelegate_NetworkStatusChangeCallback native_close (J)V",
      "Quillbind__PlatformDelegate_NetworkStatusChangeCallback native_call (JZ)V",
      "Quillbind__PlatformDelegate_Task native_run (J)V",
      "Quillbind__PlatformDelegate_Task native_close (J)V",
      "Quillbind__QueryPage native_close (J)V",
      "Quillbind__QueryPage native_getNextQueryPage (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__QueryPage_QueryPageCallback;)V",
      "Quillbind__QueryPage native_setPageSize (JI)V",
      "Quillbind__QueryPage native_queryResponse (J)[B",
      "Quillbind__ScrollList native_close (J)V",
      "Quillbind__ScrollList native_getGroups (J)[B",
      "Quillbind__ScrollList native_getCount (J)I",
      "Quillbind__ScrollList native_getSuggestions (J)[B",
      "Quillbind__ScrollList native_getItem (JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_ItemCallback;)V",
      "Quillbind__ScrollList native_tryGetItem (JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_ItemCallback;)V",
      "Quillbind__ScrollList native_getLiveItem (JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_LiveItemCallback;)V",
      "Quillbind__ScrollList native_tryGetLiveItem (JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_LiveItemCallback;)V",
      "Quillbind__ScrollList native_hasMore (J)Z",
      "Quillbind__ScrollList native_loadMore (JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_StatusCallback;)V",
      "Quillbind__ScrollList native_isSearchIncomplete (J)Z",
      "Quillbind__ScrollList_Factory native_create (J[BIIZLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_OnCreatedCallback;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_StatusCallback;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_OnResetCallback;)V",
  };

  static String descriptor(Class<?> type) {
    if (type == long.class) return "J";
    if (type == int.class) return "I";
    if (type == boolean.class) return "Z";
    if (type == void.class) return "V";
    if (type == byte[].class) return "[B";
    return "L" + type.getName().replace('.', '/') + ";";
  }

  static String signature(Method method) {
    StringBuilder out = new StringBuilder("(");
    for (Class<?> parameter : method.getParameterTypes()) out.append(descriptor(parameter));
    return out.append(')').append(descriptor(method.getReturnType())).toString();
  }

  static int checkDeclaredNatives() throws ClassNotFoundException {
    TreeSet<String> classes = new TreeSet<>();
    List<String> expected = new ArrayList<>();
    for (String entry : NATIVES) {
      classes.add(entry.split(" ")[0]);
      expected.add(entry);
    }
    List<String> actual = new ArrayList<>();
    for (String simpleName : classes) {
      for (Method method : Class.forName(PACKAGE + simpleName).getDeclaredMethods()) {
        if (Modifier.isNative(method.getModifiers())) {
          actual.add(simpleName + " " + method.getName() + " " + signature(method));
        }
      }
    }
    Collections.sort(expected);
    Collections.sort(actual);
    Expect.equal(12, classes.size(), "classes with natives");
    Expect.equal(93, expected.size(), "natives in the table");
    Expect.equal(expected, actual, "declared natives");
    return 3;
  }

  /** Collects what the callbacks receive, in call order. */
  static final class Answers {
    final List<String> seen = new ArrayList<>();

    void add(String what) {
      seen.add(what);
    }

    String last() {
      return seen.isEmpty() ? "<none>" : seen.get(seen.size() - 1);
    }
  }

  static String bytes(byte[] data) {
    StringBuilder out = new StringBuilder("[");
    for (byte b : data) out.append(out.length() > 1 ? "," : "").append(b);
    return out.append(']').toString();
  }

  static int checkUninitializedVasko() {
    int passed = 0;
    Answers answers = new Answers();
    long vasko = Quillbind__Vasko_Factory.native_create(new RecordingDelegate());
    Expect.isTrue(vasko != 0, "the factory returns a handle");
    byte[] empty = new byte[0];
    String error = bytes(GENERIC_ERROR_STATUS);
    Quillbind__Vasko_ItemQueryCallback items = r -> answers.add("items " + bytes(r));
    Quillbind__Vasko_MutateItemCallback mutated = r -> answers.add("mutated " + bytes(r));
    Quillbind__Vasko_MutateWorkspaceCallback workspace = r -> answers.add("workspace " + bytes(r));

    Quillbind__Vasko.native_shutdown(vasko);
    Expect.isTrue(!Quillbind__Vasko.native_hasShutdown(vasko), "hasShutdown before initialize");
    Quillbind__Vasko.native_queryAll(vasko, empty, empty, items);
    Expect.equal("items " + error, answers.last(), "queryAll");
    Quillbind__Vasko.native_queryByIds(vasko, empty, items);
    Expect.equal("items " + error, answers.last(), "queryByIds");
    Quillbind__Vasko.native_queryPaged(vasko, empty, empty, page -> answers.add("page " + page));
    Expect.equal("page 0", answers.last(), "queryPaged");
    Quillbind__Vasko.native_queryTeamTorvys(vasko, empty, empty, items);
    Expect.equal("items " + error, answers.last(), "queryTeamTorvys");
    Quillbind__Vasko.native_queryWorkspaces(vasko, empty, r -> answers.add("ws " + bytes(r)));
    Expect.equal("ws " + error, answers.last(), "queryWorkspaces");
    Quillbind__Vasko.native_queryWorkspacesByIds(vasko, empty, r -> answers.add("wsi " + bytes(r)));
    Expect.equal("wsi " + error, answers.last(), "queryWorkspacesByIds");
    Quillbind__Vasko.native_createWorkspace(vasko, empty, workspace);
    Expect.equal("workspace " + error, answers.last(), "createWorkspace");
    Quillbind__Vasko.native_deleteWorkspace(vasko, empty, workspace);
    Expect.equal("workspace " + error, answers.last(), "deleteWorkspace");
    Quillbind__Vasko.native_updateWorkspace(vasko, empty, workspace);
    Expect.equal("workspace " + error, answers.last(), "updateWorkspace");
    Quillbind__Vasko.native_queryAppliedCategories(vasko, empty, r -> answers.add("cat " + bytes(r)));
    Expect.equal("cat " + error, answers.last(), "queryAppliedCategories");
    Quillbind__Vasko.native_pollForChanges(
        vasko, (status, count, largest) -> answers.add("poll " + status + " " + count + " " + largest));
    Expect.equal("poll 3 0 -1", answers.last(), "pollForChanges");
    Quillbind__Vasko.native_update(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "update");
    Quillbind__Vasko.native_remove(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "remove");
    Quillbind__Vasko.native_delete(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "delete");
    Quillbind__Vasko.native_emptyTrash(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "emptyTrash");
    Quillbind__Vasko.native_create(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "create");
    Quillbind__Vasko.native_updateTeamTorvy(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "updateTeamTorvy");
    Quillbind__Vasko.native_deleteTeamTorvy(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "deleteTeamTorvy");
    Quillbind__Vasko.native_createTeamTorvy(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "createTeamTorvy");
    Quillbind__Vasko.native_copy(vasko, empty, mutated);
    Expect.equal("mutated " + error, answers.last(), "copy");
    Quillbind__Vasko.native_resetCache(vasko, (status, message) -> answers.add("reset " + status));
    Expect.equal("reset 3", answers.last(), "resetCache");
    Quillbind__Vasko.native_getAccount(vasko, (status, account) -> answers.add("account " + status + bytes(account)));
    Expect.equal("account 3[]", answers.last(), "getAccount");
    Quillbind__Vasko.native_getAppList(vasko, r -> answers.add("apps " + bytes(r)));
    Expect.equal("apps " + error, answers.last(), "getAppList");
    Quillbind__Vasko.native_getAccountSettings(vasko, (status, prefs) -> answers.add("prefs " + status + bytes(prefs)));
    Expect.equal("prefs 3[]", answers.last(), "getAccountSettings");
    Expect.equal(0L, Quillbind__Vasko.native_registerChangeNotifyObserver(vasko, r -> answers.add("changes")), "register change observer");
    Quillbind__Vasko.native_unregisterChangeNotifyObserver(vasko, 0);
    Expect.equal(0L, Quillbind__Vasko.native_registerActivityObserver(vasko, r -> answers.add("activity")), "register activity observer");
    Quillbind__Vasko.native_migrateItemsForTest(vasko, () -> null, status -> answers.add("migrate " + status));
    Expect.equal("migrate 3", answers.last(), "migrateItemsForTest");
    Quillbind__Vasko.native_setFullCacheCorpusForTest(vasko, status -> answers.add("cache " + status));
    Expect.equal("cache 3", answers.last(), "setFullCacheCorpusForTest");
    Expect.equal(26, answers.seen.size(), "every callback answered once");
    passed += 30;

    // Bytes that are not wire data answer INVALID_ARGUMENT (14) and call nothing.
    byte[] truncated = {0x0a, 0x05, 0x61};
    String invalid = bytes(new byte[] {0x08, 0x0e});
    Quillbind__Vasko.native_queryAll(vasko, new byte[] {(byte) 0xff}, empty, items);
    Expect.equal("items " + invalid, answers.last(), "queryAll of bytes that do not parse");
    Quillbind__Vasko.native_update(vasko, truncated, mutated);
    Expect.equal("mutated " + invalid, answers.last(), "a truncated update");
    Quillbind__Vasko.native_queryAll(vasko, empty, truncated, items);
    Expect.equal("items " + invalid, answers.last(), "truncated query options");
    passed += 3;

    // A list made on an uninitialized core: GENERIC_ERROR, and an empty list handle.
    long[] list = {0};
    Quillbind__ScrollList_Factory.native_create(vasko, empty, 10, 20, true,
        (status, message, flag, handle) -> {
          answers.add("created " + status + " " + flag);
          list[0] = handle;
        },
        (status, message) -> answers.add("list status " + status),
        () -> answers.add("list reset"));
    Expect.equal("created 3 false", answers.last(), "list creation answers GENERIC_ERROR");
    Expect.isTrue(list[0] != 0, "a failed creation still hands a list handle");
    passed += 2;
    passed += checkEmptyList(list[0], answers);
    Quillbind__ScrollList.native_close(list[0]);
    Quillbind__Vasko.native_close(vasko);
    return passed;
  }

  static int checkEmptyList(long list, Answers answers) {
    Expect.equal(0, Quillbind__ScrollList.native_getCount(list), "count of an empty list");
    Expect.isTrue(!Quillbind__ScrollList.native_hasMore(list), "hasMore of an empty list");
    Expect.isTrue(!Quillbind__ScrollList.native_isSearchIncomplete(list), "isSearchIncomplete");
    Expect.equal(0, Quillbind__ScrollList.native_getGroups(list).length, "groups of an empty list");
    Expect.equal(0, Quillbind__ScrollList.native_getSuggestions(list).length, "suggestions");
    Quillbind__ScrollList.native_getItem(list, 0, (item, status) -> answers.add("item " + status));
    Expect.equal("item 3", answers.last(), "getItem on an empty list");
    Quillbind__ScrollList.native_tryGetItem(list, 0, (item, status) -> answers.add("try item " + status));
    Expect.equal("try item 3", answers.last(), "tryGetItem on an empty list");
    Quillbind__ScrollList.native_getLiveItem(list, 0, (item, status) -> {
      answers.add("live " + status);
      Quillbind__LiveItem.native_close(item);
    });
    Expect.equal("live 3", answers.last(), "getLiveItem on an empty list");
    long[] live = {0};
    Quillbind__ScrollList.native_tryGetLiveItem(list, 0, (item, status) -> live[0] = item);
    Expect.isTrue(live[0] != 0, "tryGetLiveItem answers a live item");
    Quillbind__ScrollList.native_loadMore(list, (status, message) -> answers.add("more " + status));
    Expect.equal("more 3", answers.last(), "loadMore on an empty list");
    checkDefaultLiveItem(live[0]);
    Quillbind__LiveItem.native_close(live[0]);
    return 31;
  }

  /** The getters of an item with no field set. */
  static void checkDefaultLiveItem(long item) {
    Expect.equal("", Quillbind__LiveItem.native_id(item), "id");
    Expect.equal(0L, Quillbind__LiveItem.native_stableId(item), "stableId");
    Expect.equal("", Quillbind__LiveItem.native_title(item), "title");
    Expect.equal("", Quillbind__LiveItem.native_mimeType(item), "mimeType");
    Expect.equal("", Quillbind__LiveItem.native_owner(item), "owner without owners");
    Expect.isTrue(!Quillbind__LiveItem.native_starred(item), "starred");
    Expect.isTrue(!Quillbind__LiveItem.native_shared(item), "shared");
    Expect.isTrue(!Quillbind__LiveItem.native_pinned(item), "pinned");
    Expect.equal("", Quillbind__LiveItem.native_sharingUser(item), "sharingUser");
    Expect.isTrue(!Quillbind__LiveItem.native_trashed(item), "trashed");
    Expect.equal(0L, Quillbind__LiveItem.native_modifiedDateMillis(item), "modified");
    Expect.equal(0L, Quillbind__LiveItem.native_lastViewedByMeDateMillis(item), "lastViewed");
    Expect.equal(0L, Quillbind__LiveItem.native_quotaBytesUsed(item), "quota");
    Expect.equal("", Quillbind__LiveItem.native_folderFeatures(item), "folderFeatures");
    Expect.equal(0, Quillbind__LiveItem.native_spacesBitset(item), "spacesBitset");
    Expect.equal(-1L, Quillbind__LiveItem.native_folderColorRgb(item), "folderColorRgb unset");
    Expect.equal(0L, Quillbind__LiveItem.native_recencyDateMillis(item), "recency");
    Expect.equal(0, Quillbind__LiveItem.native_recencyDateReason(item), "recencyReason");
    Expect.equal(0L, Quillbind__LiveItem.native_createdDateMillis(item), "created");
    Expect.equal(0L, Quillbind__LiveItem.native_modifiedByMeDateMillis(item), "modifiedByMe");
    Expect.equal(0L, Quillbind__LiveItem.native_sharedWithMeDateMillis(item), "sharedWithMe");
  }

  static int checkCloseOfZero() {
    Quillbind__Vasko.native_close(0);
    Quillbind__CloudStore.native_close(0);
    Quillbind__HttpRequestContext.native_close(0);
    Quillbind__LiveItem.native_close(0);
    Quillbind__PlatformDelegate_HeaderMap.native_close(0);
    Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_close(0);
    Quillbind__PlatformDelegate_Task.native_close(0);
    Quillbind__QueryPage.native_close(0);
    Quillbind__ScrollList.native_close(0);
    return 9;
  }

  static int checkCloudStoreFactory() {
    Expect.equal(0L, Quillbind__CloudStore_Factory.native_createFake(), "createFake");
    long store = Quillbind__CloudStore_Factory.native_createReal(new byte[0], new RecordingDelegate());
    Expect.isTrue(store != 0, "createReal returns a handle");
    Quillbind__CloudStore.native_addItem(store, new byte[] {0x0a, 0x01, 0x61});
    Quillbind__CloudStore.native_close(store);
    Expect.equal(0L,
        Quillbind__CloudStore_Factory.native_createReal(new byte[] {(byte) 0xff}, new RecordingDelegate()),
        "createReal refuses bytes that are not wire data");
    return 3;
  }

  public static void main(String[] args) throws Exception {
    int passed = checkDeclaredNatives();
    System.loadLibrary("vasko_native");
    passed += checkCloseOfZero();
    passed += checkCloudStoreFactory();
    passed += checkUninitializedVasko();
    System.out.println("RegistrationTest: " + passed + " passed, 0 failed");
  }
}

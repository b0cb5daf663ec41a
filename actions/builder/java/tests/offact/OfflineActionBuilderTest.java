package offact;

import actionsproto.SchemaRegistry;
import com.google.protobuf.ExtensionRegistry;
import com.zarnex.android.apps.kvo.staticplugins.offline.OfflineActionBuilder;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionDataOuterClass.OfflineActionData;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;

/**
 * The shipped liboffact_jni.so, which has no vertical yet, driven as the app drives it.
 * Arguments: the library, the jar of the schemas' Java classes.
 */
public final class OfflineActionBuilderTest {
  private static ExtensionRegistry registry;
  private static final byte[] GARBAGE = {(byte) 0xff, (byte) 0xff};

  private static OfflineActionBuildingResult build(byte[] hypothesis, String locale) throws Exception {
    byte[] bytes =
        OfflineActionBuilder.nativeBuildAction(hypothesis, Fixtures.params(locale).build().toByteArray());
    return Fixtures.parse(bytes, registry);
  }

  private static void expectCode(OfflineActionErrorCode code, OfflineActionBuildingResult result, String what) {
    Expect.equal(code, result.getErrorCode(), what);
    Expect.isTrue(!result.hasActionV2(), what + ": no action");
  }

  /**
   * Eight threads build help, SMS and call requests while another switches the message
   * locale; every result must parse and be the action asked for. Bounded loops, joined.
   */
  private static void concurrentBuilds() throws Exception {
    final byte[][] requests = {
      Fixtures.withSemTag("Help", "1").toByteArray(),
      Fixtures.withSemTag("SendMessage", "1").toByteArray(),
      Fixtures.withSemTag("Call", "1").toByteArray(),
    };
    // The type each request builds in each locale, one at a time first.
    final ActionType[][] types = new ActionType[requests.length][Fixtures.LOCALES.length];
    for (int kind = 0; kind < requests.length; ++kind) {
      for (int l = 0; l < Fixtures.LOCALES.length; ++l) {
        OfflineActionBuildingResult alone = build(requests[kind], Fixtures.LOCALES[l]);
        Expect.equal(OfflineActionErrorCode.OK, alone.getErrorCode(), "sequential build " + kind);
        types[kind][l] = alone.getActionV2().getMetadata().getActionType();
      }
    }
    final java.util.concurrent.atomic.AtomicReference<Throwable> failure =
        new java.util.concurrent.atomic.AtomicReference<>();
    final java.util.concurrent.CountDownLatch start = new java.util.concurrent.CountDownLatch(1);
    java.util.List<Thread> threads = new java.util.ArrayList<>();
    for (int t = 0; t < 8; ++t) {
      final int first = t;
      threads.add(new Thread(() -> {
        try {
          start.await();
          for (int i = 0; i < 60; ++i) {
            int kind = (first + i) % requests.length;
            int l = i % Fixtures.LOCALES.length;
            OfflineActionBuildingResult result = build(requests[kind], Fixtures.LOCALES[l]);
            Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), "concurrent build " + kind);
            Expect.equal(types[kind][l], result.getActionV2().getMetadata().getActionType(),
                "concurrent type " + kind + " in " + Fixtures.LOCALES[l]);
          }
        } catch (Throwable e) {
          failure.compareAndSet(null, e);
        }
      }));
    }
    threads.add(new Thread(() -> {
      try {
        start.await();
        for (int i = 0; i < 200; ++i) {
          OfflineActionBuilder.nativeUpdateMessageMapLocale(Fixtures.LOCALES[i % Fixtures.LOCALES.length]);
        }
      } catch (Throwable e) {
        failure.compareAndSet(null, e);
      }
    }));
    for (Thread thread : threads) thread.start();
    start.countDown();
    for (Thread thread : threads) thread.join();
    if (failure.get() != null) throw new AssertionError("concurrent builds", failure.get());
  }

  /**
   * A call to a spoken "number" of a mebibyte of digits is built at once, the number kept
   * as spoken. The build runs on a daemon thread and is given 20 seconds, well within the
   * test's own time limit: a build that does not come back fails with this message instead
   * of the test timing out.
   */
  private static void longSpokenNumber() throws Exception {
    OfflineActionBuilder.nativeUpdateMessageMapLocale("en-US");
    final String number = "5".repeat(1 << 20);
    final byte[] hypothesis = speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult.newBuilder()
        .setActionName("CallNumber")
        .addActionArgument(speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument.newBuilder()
            .setName("Number")
            .setType(speech.sorbelt.SorbeltTaggerResultsOuterClass.ArgumentType.USER_DEFINED)
            .setValue(number))
        .build()
        .toByteArray();
    java.util.concurrent.ExecutorService builder = java.util.concurrent.Executors.newSingleThreadExecutor(task -> {
      Thread thread = new Thread(task, "long number build");
      thread.setDaemon(true);
      return thread;
    });
    java.util.concurrent.Future<byte[]> built = builder.submit(
        () -> OfflineActionBuilder.nativeBuildAction(hypothesis, Fixtures.params("en-US").build().toByteArray()));
    builder.shutdown();
    byte[] bytes;
    try {
      bytes = built.get(20, java.util.concurrent.TimeUnit.SECONDS);
    } catch (java.util.concurrent.TimeoutException e) {
      throw new AssertionError("a call to a mebibyte number did not come back within 20 seconds");
    }
    OfflineActionBuildingResult result = Fixtures.parse(bytes, registry);
    Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), "call a mebibyte number");
    Expect.equal(ActionType.PHONE_CALL_NUMBER, result.getActionV2().getMetadata().getActionType(),
        "call a mebibyte number: type");
    Expect.isTrue(new String(bytes, java.nio.charset.StandardCharsets.ISO_8859_1).contains(number),
        "call a mebibyte number: the number as spoken");
  }

  public static void main(String[] args) throws Exception {
    OfflineActionBuilder.load(args[0]);
    registry = SchemaRegistry.of(args[1]);
    byte[] prompt = Fixtures.local("prompt").toByteArray();

    // Before any configuration the semantics builder knows no action.
    expectCode(OfflineActionErrorCode.SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION, build(prompt, "en-US"),
        "build before initNativeActionBuilder");

    // Missing and unreadable input: 201 for the hypothesis, null for the params.
    expectCode(OfflineActionErrorCode.HYPOTHESIS_CORRUPTED, build(null, "en-US"), "null hypothesis");
    expectCode(OfflineActionErrorCode.HYPOTHESIS_CORRUPTED, build(GARBAGE, "en-US"), "unreadable hypothesis");
    Expect.isTrue(OfflineActionBuilder.nativeBuildAction(prompt, null) == null, "null params give null");
    Expect.isTrue(OfflineActionBuilder.nativeBuildAction(prompt, GARBAGE) == null,
        "unreadable params give null");
    Expect.isTrue(OfflineActionBuilder.nativeBuildAction(null, null) != null,
        "a null hypothesis is answered before the params are looked at");
    // A dialog-core hypothesis without its required action name makes the params unreadable.
    byte[] incomplete = Fixtures.params("en-US")
        .addDialogCoreHypothesis(
            speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult.newBuilder().buildPartial())
        .buildPartial()
        .toByteArray();
    Expect.isTrue(OfflineActionBuilder.nativeBuildAction(prompt, incomplete) == null,
        "params with an incomplete dialog-core hypothesis give null");
    // A failed build writes the code alone: field 2, no field 1.
    Expect.bytesEqual(new byte[] {0x10, (byte) 0xc0, 0x05},
        OfflineActionBuilder.nativeBuildAction(prompt, Fixtures.params("en-US").build().toByteArray()),
        "704 result bytes");

    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilder(null), "null config");
    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilder(GARBAGE), "unreadable config");
    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilder(new byte[0]), "config without actions");
    Expect.isTrue(OfflineActionBuilder.initNativeActionBuilder(Fixtures.config().toByteArray()), "config");

    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilderActionData(null), "null action data");
    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilderActionData(GARBAGE), "unreadable action data");
    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilderActionData(new byte[0]), "empty action data");
    Expect.isTrue(
        OfflineActionBuilder.initNativeActionBuilderActionData(Fixtures.actionData().toByteArray()),
        "action data");
    Expect.isTrue(!OfflineActionBuilder.initNativeActionBuilderActionData(
        OfflineActionData.getDefaultInstance().toByteArray()), "empty action data clears the module");

    // A null locale is ignored.
    OfflineActionBuilder.nativeUpdateMessageMapLocale(null);

    for (String locale : Fixtures.LOCALES) {
      OfflineActionBuilder.nativeUpdateMessageMapLocale(locale);
      // No vertical is registered for the local action yet.
      expectCode(OfflineActionErrorCode.ACTION_BUILDER_FAILED, build(prompt, locale), locale + " prompt");
      expectCode(OfflineActionErrorCode.HYPOTHESIS_UNRECOGNIZED_DOMAIN,
          build(Fixtures.hypothesis("NoSuchAction", 0).toByteArray(), locale), locale + " no domain");
      expectCode(OfflineActionErrorCode.SEMANTIC_BUILDER_NO_GENERALIZED_DATA_TREE_FOR_SEM_TAG_VALUE,
          build(Fixtures.hypothesis("LocalSearch", 99).toByteArray(), locale), locale + " unknown template");
      // A reprompt after a failed build keeps field 1, empty.
      OfflineActionBuildingResult reprompt =
          build(Fixtures.hypothesis("CatchAllRepromptInFollowOn", 0).toByteArray(), locale);
      Expect.equal(OfflineActionErrorCode.FORCE_REPROMPT, reprompt.getErrorCode(), locale + " catch-all");
      Expect.isTrue(reprompt.hasErrorCode(), locale + " catch-all: field 2 present");
      Expect.isTrue(reprompt.hasActionV2(), locale + " catch-all: field 1 present");
      Expect.equal(0, reprompt.getActionV2().getSerializedSize(), locale + " catch-all: empty action");
    }
    // Every action name converts and reaches the action builder; the names whose vertical
    // the library registers build an action, the others fail there. A SEM_TAG candidate
    // whose context feature is inactive falls back to the unconditional one, and a
    // template the configuration lacks is refused.
    OfflineActionBuilder.nativeUpdateMessageMapLocale("en-US");
    for (String action : Fixtures.SEMANTICS_ACTIONS) {
      for (String semTag : new String[] {"1", "1,2_1"}) {
        OfflineActionBuildingResult result = build(Fixtures.withSemTag(action, semTag).toByteArray(), "en-US");
        if (Fixtures.BUILT_SEMANTICS_ACTIONS.contains(action)) {
          Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), action + " " + semTag);
          // OK is written too: the result always carries field 2.
          Expect.isTrue(result.hasErrorCode(), action + " " + semTag + ": field 2 present");
          Expect.isTrue(result.getActionV2().getSerializedSize() > 0, action + " " + semTag + ": an action");
        } else {
          expectCode(OfflineActionErrorCode.ACTION_BUILDER_FAILED, result, action + " " + semTag);
        }
      }
      // 99: no action's templates reach it (the productivity ones have more than three).
      OfflineActionBuildingResult missing = build(Fixtures.withSemTag(action, "99").toByteArray(), "en-US");
      Expect.equal(action.endsWith("FollowOn") ? OfflineActionErrorCode.FORCE_REPROMPT
              : OfflineActionErrorCode.SEMANTIC_BUILDER_NO_GENERALIZED_DATA_TREE_FOR_SEM_TAG_VALUE,
          missing.getErrorCode(), action + " without its template");
    }
    // Row 7 of the registration table is live in the shipped library: planning requests
    // reach the planning factory and build its actions (an alarm, then a timer).
    String[][] planning = {{"11", "SET_ALARM"}, {"12", "SET_TIMER"}};
    for (String[] row : planning) {
      OfflineActionBuildingResult built = build(Fixtures.withSemTag("Planning", row[0]).toByteArray(), "en-US");
      Expect.equal(OfflineActionErrorCode.OK, built.getErrorCode(), "Planning " + row[0]);
      Expect.equal(orvun.ActionV2OuterClass.ActionType.valueOf(row[1]),
          built.getActionV2().getMetadata().getActionType(), "Planning " + row[0] + ": type");
    }
    for (speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult hypothesis : Fixtures.argumentActions()) {
      String action = hypothesis.getActionName();
      OfflineActionBuildingResult result = build(hypothesis.toByteArray(), "en-US");
      if (Fixtures.BUILT_ARGUMENT_ACTIONS.contains(action)) {
        Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), action);
        Expect.isTrue(result.getActionV2().getSerializedSize() > 0, action + ": an action");
      } else {
        expectCode(OfflineActionErrorCode.ACTION_BUILDER_FAILED, result, action);
      }
    }
    // The device, help, local and call scenarios that read no clock and draw nothing at
    // random, on the shipped library itself, in every locale.
    for (String locale : Fixtures.LOCALES) {
      OfflineActionBuilder.nativeUpdateMessageMapLocale(locale);
      java.util.Map<String, OfflineActionBuildingResult> results = new java.util.LinkedHashMap<>();
      OfflineVerticalFixtures.run(locale,
          (hypothesis, params) -> Fixtures.parse(
              OfflineActionBuilder.nativeBuildAction(hypothesis, params.build().toByteArray()), registry),
          results);
      OfflineVerticalFixtures.check(locale, results);
    }
    longSpokenNumber();
    concurrentBuilds();
    System.out.println("OfflineActionBuilderTest passed");
  }
}

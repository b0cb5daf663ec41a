package offact;

import actionsproto.SchemaRegistry;
import com.google.protobuf.Descriptors.FieldDescriptor;
import com.google.protobuf.ExtensionRegistry;
import com.google.protobuf.Message;
import com.google.protobuf.TextFormat;
import com.zarnex.android.apps.kvo.staticplugins.offline.OfflineActionBuilder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicReference;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ActionV2OuterClass.PlayMediaAction;
import orvun.ModularActionOuterClass.AndroidIntentExecutionInfo;
import orvun.ModularActionOuterClass.ExecutionInfo;
import orvun.ModularActionOuterClass.ModularAction;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;
import volumbrex.TtsModality.TextToSpeechModality.Modality;

/**
 * liboffact_jni_testing.so (the shipped objects plus test-only actions and a fixed clock)
 * driven as the app drives it. Arguments: the library, the jar of the schemas' Java classes,
 * then either "basics", "seeds" with the directory to write the fuzzer's seeds into, or
 * "golden" with a locale, the golden directory and "check" or "write". A golden run builds
 * every scenario in that locale (the JVM's TZ is set to the locale's zone by the caller),
 * and compares the results with the locale's textproto file,
 * or rewrites it; it also checks the invariants between its results and the en-US file.
 */
public final class OfflineActionBuilderScenarios {
  private static ExtensionRegistry registry;

  /** The exact confirm prompt of the test actions, per locale. */
  private static final Map<String, String> PROMPTS = new LinkedHashMap<>();

  static {
    PROMPTS.put("de-DE", "Zur Liste hinzufügen");
    PROMPTS.put("en-US", "Add to list");
    PROMPTS.put("es-ES", "Añadir a la lista");
    PROMPTS.put("fr-FR", "Ajouter à la liste");
    PROMPTS.put("it-IT", "Aggiungi all'elenco");
  }

  /**
   * The requests a "seeds" run sends, written for the build-road fuzzer into a directory:
   * each in the fuzzer's whole-request form (a 0xFF byte, the hypothesis's length in two
   * little-endian bytes, the hypothesis, the params) as seed_<locale>_<n>, beside the
   * configuration and action data loaded, as semantics.textproto and action_data.textproto.
   * Off (null directory) in every other run.
   */
  private static final class FuzzSeeds {
    private static Path directory;
    private static String locale = "";
    private static int count;

    static void start(Path seedDirectory, String runLocale) throws Exception {
      directory = Files.createDirectories(seedDirectory);
      locale = runLocale;
      count = 0;
      Files.write(directory.resolve("semantics.textproto"),
          TextFormat.printer().printToString(Fixtures.config()).getBytes(StandardCharsets.UTF_8));
      Files.write(directory.resolve("action_data.textproto"),
          TextFormat.printer().printToString(Fixtures.actionData()).getBytes(StandardCharsets.UTF_8));
    }

    static void write(byte[] hypothesis, byte[] params) throws Exception {
      if (directory == null) return;
      if (hypothesis.length > 0xFFFF) throw new IllegalArgumentException("a hypothesis too large to seed");
      byte[] input = new byte[3 + hypothesis.length + params.length];
      input[0] = (byte) 0xFF;
      input[1] = (byte) (hypothesis.length & 0xFF);
      input[2] = (byte) (hypothesis.length >> 8);
      System.arraycopy(hypothesis, 0, input, 3, hypothesis.length);
      System.arraycopy(params, 0, input, 3 + hypothesis.length, params.length);
      Files.write(directory.resolve("seed_" + locale + "_" + count++), input);
    }
  }

  private static OfflineActionBuildingResult build(
      byte[] hypothesis, OfflineActionConverterParams.Builder params) throws Exception {
    byte[] paramBytes = params.build().toByteArray();
    FuzzSeeds.write(hypothesis, paramBytes);
    return Fixtures.parse(OfflineActionBuilder.nativeBuildAction(hypothesis, paramBytes), registry);
  }

  private static String confirmPrompt(ActionV2 action) {
    return action.getExtension(ModularAction.modularAction)
        .getPrompts()
        .getConfirmSet(0)
        .getDisplayPrompt()
        .getStringValue();
  }

  /** Every scenario's result in `locale`, by scenario name, in a fixed order. */
  private static Map<String, OfflineActionBuildingResult> runScenarios(String locale) throws Exception {
    Map<String, OfflineActionBuildingResult> results = new LinkedHashMap<>();
    for (String scenario : Fixtures.LOCAL_SCENARIOS) {
      if (scenario.isEmpty()) continue;
      results.put(scenario, build(Fixtures.local(scenario).toByteArray(), Fixtures.params(locale)));
    }
    results.put("email in the car", build(Fixtures.local("email").toByteArray(),
        Fixtures.params(locale).setTtsModality(Modality.CAR)));
    results.put("redial on 22", build(Fixtures.local("redial").toByteArray(),
        Fixtures.params(locale).setAndroidVersion(22)));
    results.put("redial on 23", build(Fixtures.local("redial").toByteArray(),
        Fixtures.params(locale).setAndroidVersion(23)));
    results.put("media control controllable", build(Fixtures.local("media control").toByteArray(),
        Fixtures.params(locale).setClientContext(
            knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext.newBuilder()
                .setMusicServiceControllable(true))));
    for (String version : new String[] {"1.0.5", "1.0.6", "1.1.0", "1.0.10", ""}) {
      results.put("watch " + (version.isEmpty() ? "without marker" : version),
          build(Fixtures.local("prompt").toByteArray(),
              Fixtures.params(locale).setTtsModality(Modality.WATCH)
                  .setTickmereVersion(version.isEmpty() ? "Watch build 7" : "Watch TKH/" + version + " build 7")));
    }
    results.put("catch-all follow-on", build(
        Fixtures.hypothesis("CatchAllRepromptInFollowOn", 0).toByteArray(), Fixtures.params(locale)));
    results.put("communication dialog", build(
        Fixtures.hypothesis("CommunicationDialogFollowOn", 1).toByteArray(), Fixtures.params(locale)));
    // The camera actions and the open-app action by name through the grammar-parse path.
    results.put("photo capture", build(Fixtures.withSemTag("PhotoCapture", "1").toByteArray(), Fixtures.params(locale)));
    results.put("video capture", build(Fixtures.withSemTag("VideoCapture", "1").toByteArray(), Fixtures.params(locale)));
    for (speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult hypothesis : Fixtures.argumentActions()) {
      if (hypothesis.getActionName().equals("OpenApp")) {
        results.put("open app by name", build(hypothesis.toByteArray(), Fixtures.params(locale)));
      }
    }

    // The app's follow-on turns after "ask": reprompts until the count stops rising.
    ActionV2 previous = results.get("ask").getActionV2();
    for (int turn = 1; turn <= 4; ++turn) {
      OfflineActionBuildingResult next = build(Fixtures.local("prompt").toByteArray(),
          Fixtures.followOn(Fixtures.params(locale), previous));
      results.put("ask, follow-on " + turn, next);
      previous = next.getActionV2();
    }
    results.put("ask, declined follow-on", build(
        Fixtures.hypothesis("CommunicationDialogFollowOn", 1).toByteArray(),
        Fixtures.followOn(Fixtures.params(locale), results.get("ask").getActionV2())));
    // The media and camera verticals' scenarios.
    MediaFixtures.run(locale, OfflineActionBuilderScenarios::build, results);
    ProductivityFixtures.run(locale, OfflineActionBuilderScenarios::build, results);
    // The device, help, local and call verticals' scenarios.
    OfflineVerticalFixtures.run(locale, OfflineActionBuilderScenarios::build, results);
    return results;
  }

  private static String render(Map<String, OfflineActionBuildingResult> results) {
    StringBuilder text = new StringBuilder();
    text.append("# Results of the offline builder's test scenarios; rewritten only by\n");
    text.append("# offact_jni_update_goldens, after review.\n");
    for (Map.Entry<String, OfflineActionBuildingResult> entry : results.entrySet()) {
      text.append("\n### ").append(entry.getKey()).append('\n');
      text.append(TextFormat.printer().escapingNonAscii(false).printToString(entry.getValue()));
    }
    return text.toString();
  }

  /** The sections of a golden file by scenario name. */
  private static Map<String, String> sections(String text) {
    Map<String, String> result = new LinkedHashMap<>();
    String name = null;
    StringBuilder body = new StringBuilder();
    for (String line : text.split("\n", -1)) {
      if (line.startsWith("### ")) {
        if (name != null) result.put(name, body.toString());
        name = line.substring(4);
        body.setLength(0);
      } else if (name != null) {
        body.append(line).append('\n');
      }
    }
    if (name != null) result.put(name, body.toString());
    return result;
  }

  /**
   * The result without what the message map filled in (every string field beside a
   * "<name>_l10n" field of its message) and without the locale's tag.
   */
  private static Message stripped(Message message) {
    Message.Builder builder = message.toBuilder();
    for (Map.Entry<FieldDescriptor, Object> entry : message.getAllFields().entrySet()) {
      FieldDescriptor field = entry.getKey();
      boolean localized = field.getJavaType() == FieldDescriptor.JavaType.STRING
          && !field.isExtension()
          && message.getDescriptorForType().findFieldByName(field.getName() + "_l10n") != null;
      if (localized || field.getName().equals("parsed_language")
          || MediaFixtures.isVerticalLocaleText(message, field)
          || ProductivityFixtures.isVerticalLocaleText(message, field)) {
        builder.clearField(field);
      } else if (field.getJavaType() == FieldDescriptor.JavaType.MESSAGE) {
        if (field.isRepeated()) {
          builder.clearField(field);
          for (Object element : (List<?>) entry.getValue()) {
            builder.addRepeatedField(field, stripped((Message) element));
          }
        } else {
          builder.setField(field, stripped((Message) entry.getValue()));
        }
      }
    }
    return builder.build();
  }

  private static String strippedText(String section) throws TextFormat.ParseException {
    OfflineActionBuildingResult.Builder result = OfflineActionBuildingResult.newBuilder();
    TextFormat.merge(section, registry, result);
    return TextFormat.printer().printToString(stripped(result.build()));
  }

  /**
   * The play-media action for "Test Maps" came back as the modular open-app action of the
   * library's open-app conversion: an app argument, one user intent that opens the package,
   * and nothing left of the play-media action.
   */
  private static void checkOpenApp(String locale, OfflineActionBuildingResult result) {
    String label = locale + " open app: ";
    Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), label + "built");
    ActionV2 action = result.getActionV2();
    Expect.equal(ActionType.OPEN_APP, action.getMetadata().getActionType(), label + "type");
    Expect.isTrue(!action.hasExtension(PlayMediaAction.playMediaAction), label + "no play-media action left");
    ModularAction modular = action.getExtension(ModularAction.modularAction);
    Expect.equal(7352, modular.getVeUiType(), label + "modular open-app action");
    Expect.equal(1, modular.getArgumentCount(), label + "one app argument");
    Expect.isTrue(modular.getUserIntentCount() > 0, label + "a user intent");
    boolean opensPackage = false;
    for (ExecutionInfo info : modular.getUserIntent(0).getExecuteInfoList()) {
      if (info.hasExtension(AndroidIntentExecutionInfo.androidIntentInfo)
          && info.getExtension(AndroidIntentExecutionInfo.androidIntentInfo).getPkg().getStringValue()
              .equals("com.example.maps")) {
        opensPackage = true;
      }
    }
    Expect.isTrue(opensPackage, label + "an intent that opens com.example.maps");
    Expect.isTrue(!modular.getUserIntent(0).getTitle().getStringValue().isEmpty(), label + "localized title");
  }

  private static void checkInvariants(String locale, Map<String, OfflineActionBuildingResult> results,
      Map<String, String> mine, Map<String, String> english) throws TextFormat.ParseException {
    for (Map.Entry<String, OfflineActionBuildingResult> entry : results.entrySet()) {
      String name = entry.getKey();
      OfflineActionBuildingResult result = entry.getValue();
      int code = result.getErrorCode().getNumber();
      if (code == 0 || code == 1) {
        Expect.isTrue(!mine.get(name).contains("_l10n"), locale + " " + name + ": nothing left to localize");
      }
      if (result.hasActionV2()
          && result.getActionV2().getExtension(ModularAction.modularAction).getPrompts().getConfirmSetCount() > 0
          && !name.equals("help") && !ProductivityFixtures.hasOwnConfirmPrompt(name)) {
        Expect.equal(PROMPTS.get(locale), confirmPrompt(result.getActionV2()), locale + " " + name + ": prompt");
      }
      if (name.equals("open app")) checkOpenApp(locale, result);
      if (name.equals("help")) {
        Expect.equal(locale.equals("en-US") ? OfflineActionErrorCode.OK
                : OfflineActionErrorCode.MESSAGE_MAP_FIELD_NO_MAPPING,
            result.getErrorCode(), locale + " help text");
        continue;
      }
      if (english != null) {
        Expect.equal(MediaFixtures.withoutLocaleKey(name, strippedText(english.get(name))),
            MediaFixtures.withoutLocaleKey(name, strippedText(mine.get(name))),
            locale + " " + name + ": equal to en-US but for its texts");
      }
    }
  }

  /** Loads the goldens' configuration and action data, in `locale`. */
  private static void init(String locale) {
    Expect.isTrue(OfflineActionBuilder.initNativeActionBuilder(Fixtures.config().toByteArray()), "config");
    Expect.isTrue(OfflineActionBuilder.initNativeActionBuilderActionData(
        Fixtures.actionData().toByteArray()), "action data");
    OfflineActionBuilder.nativeUpdateMessageMapLocale(locale);
  }

  /** Writes every golden's request, in every locale, as fuzz seeds into `directory`. */
  private static void seeds(Path directory) throws Exception {
    for (String locale : Fixtures.LOCALES) {
      FuzzSeeds.start(directory, locale);
      init(locale);
      Map<String, OfflineActionBuildingResult> results = runScenarios(locale);
      Expect.isTrue(FuzzSeeds.count >= results.size(), locale + ": a seed for every golden");
    }
    System.out.println("seeds written to " + directory);
  }

  private static void golden(String locale, Path directory, boolean write) throws Exception {
    init(locale);
    Map<String, OfflineActionBuildingResult> results = runScenarios(locale);
    String text = render(results);
    Path file = directory.resolve(locale + ".textproto");
    if (write) {
      Files.write(file, text.getBytes(StandardCharsets.UTF_8));
      System.out.println("wrote " + file);
      return;
    }
    String expected = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
    Expect.equal(expected, text, locale + " golden " + file);
    Path englishFile = directory.resolve("en-US.textproto");
    Map<String, String> english = locale.equals("en-US") ? null
        : sections(new String(Files.readAllBytes(englishFile), StandardCharsets.UTF_8));
    checkInvariants(locale, results, sections(text), english);
    MediaFixtures.check(locale, results);
    ProductivityFixtures.check(locale, results);
    OfflineVerticalFixtures.check(locale, results);
    System.out.println("golden " + locale + " passed");
  }

  /** Before any locale, then builds racing re-initialization and locale switches. */
  private static void basics() throws Exception {
    Expect.isTrue(OfflineActionBuilder.initNativeActionBuilder(Fixtures.config().toByteArray()), "config");
    OfflineActionBuildingResult early = build(Fixtures.local("prompt").toByteArray(), Fixtures.params("en-US"));
    Expect.equal(OfflineActionErrorCode.MESSAGE_MAP_TYPE_NOT_EXIST, early.getErrorCode(), "before any locale");
    Expect.isTrue(!early.hasActionV2(), "no half-localized action");

    OfflineActionBuilder.nativeUpdateMessageMapLocale("en-US");
    // A success always writes field 2, for OK the two bytes 0x10 0x00 after the action.
    byte[] ok = OfflineActionBuilder.nativeBuildAction(
        Fixtures.local("prompt").toByteArray(), Fixtures.params("en-US").build().toByteArray());
    Expect.isTrue(ok.length > 2 && ok[0] == 0x0a && ok[ok.length - 2] == 0x10 && ok[ok.length - 1] == 0,
        "OK result: field 1, then field 2 as 0x10 0x00");
    final byte[] config = Fixtures.config().toByteArray();
    final byte[] data = Fixtures.actionData().toByteArray();
    final byte[] hypothesis = Fixtures.local("prompt").toByteArray();
    final byte[] params = Fixtures.params("en-US").build().toByteArray();
    final AtomicReference<String> failure = new AtomicReference<>();
    List<Thread> threads = new ArrayList<>();
    threads.add(new Thread(() -> {
      for (int i = 0; i < 40; ++i) {
        OfflineActionBuilder.initNativeActionBuilder(config);
        OfflineActionBuilder.initNativeActionBuilderActionData(data);
        OfflineActionBuilder.nativeUpdateMessageMapLocale(Fixtures.LOCALES[i % Fixtures.LOCALES.length]);
      }
    }));
    for (int t = 0; t < 3; ++t) {
      threads.add(new Thread(() -> {
        try {
          for (int i = 0; i < 40; ++i) {
            OfflineActionBuildingResult result =
                Fixtures.parse(OfflineActionBuilder.nativeBuildAction(hypothesis, params), registry);
            String prompt = result.hasActionV2() ? confirmPrompt(result.getActionV2()) : "";
            if (result.getErrorCode() != OfflineActionErrorCode.OK || !PROMPTS.containsValue(prompt)) {
              failure.compareAndSet(null, "build " + i + ": " + result);
            }
          }
        } catch (Exception e) {
          failure.compareAndSet(null, e.toString());
        }
      }));
    }
    // One thread per vertical beside the test actions: each request keeps building its
    // action type while the locale and the configuration change under it.
    for (Map.Entry<byte[], ActionType> request : ProductivityFixtures.verticalRequests().entrySet()) {
      threads.add(new Thread(() -> {
        try {
          for (int i = 0; i < 20; ++i) {
            OfflineActionBuildingResult result =
                Fixtures.parse(OfflineActionBuilder.nativeBuildAction(request.getKey(), params), registry);
            if (result.getErrorCode() != OfflineActionErrorCode.OK
                || result.getActionV2().getMetadata().getActionType() != request.getValue()) {
              failure.compareAndSet(null, request.getValue() + " build " + i + ": " + result.getErrorCode());
            }
          }
        } catch (Exception e) {
          failure.compareAndSet(null, e.toString());
        }
      }));
    }
    for (Thread thread : threads) thread.start();
    for (Thread thread : threads) thread.join();
    Expect.equal(null, failure.get(), "builds while others re-initialize");
    System.out.println("basics passed");
  }

  public static void main(String[] args) throws Exception {
    OfflineActionBuilder.load(args[0]);
    registry = SchemaRegistry.of(args[1]);
    if (args[2].equals("basics")) {
      basics();
    } else if (args[2].equals("seeds")) {
      seeds(Paths.get(args[3]));
    } else {
      golden(args[3], Paths.get(args[4]), args[5].equals("write"));
    }
  }
}

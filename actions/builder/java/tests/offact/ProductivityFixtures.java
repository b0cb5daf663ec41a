package offact;

import com.google.protobuf.TextFormat;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Map;
import knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.FormattedValueOuterClass.FormattedParameter;
import orvun.ActionAndroidCommon.AndroidBundleKeyValue;
import orvun.ModularActionOuterClass.AndroidIntentExecutionInfo;
import orvun.ModularActionOuterClass.ExecutionInfo;
import orvun.ModularActionOuterClass.ModularAction;
import orvun.ModularActionOuterClass.UserIntent;
import orvun.StringFactoryInputActionOuterClass.StringFactoryExtension;
import orvun.StringFactoryInputActionOuterClass.StringFactoryInputAction;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;
import quality.actions.offline.SorbeltSemantics.ContextFeature;
import quality.actions.offline.SorbeltSemantics.GeneralizedSemantics;
import quality.actions.offline.SorbeltSemantics.SemanticSorbeltConfig;
import quality.dialog_manager.DialogStateOuterClass.DialogState;
import quality.dialog_manager.DialogTurnIntentOuterClass.DialogTurnIntent;
import quality.dialog_manager.DialogTurnIntentOuterClass.PresentedDialogTurnIntent;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ArgumentType;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult;

/**
 * The productivity vertical's semantics and scenarios. The templates are the ones the C++
 * productivity scenarios read (productivity_semantics.textproto, named by the system
 * property "offact.productivity_semantics"), so both drivers parse the same hypotheses.
 * The dialogs present, on each next turn, the string factory's dialog turn of the previous
 * action, as the C++ driver does; the check compares it with the confirm prompt's.
 */
final class ProductivityFixtures {
  private ProductivityFixtures() {}

  static final String SEMANTICS_PROPERTY = "offact.productivity_semantics";

  /** Adds the productivity templates; called before the generic ones, which they replace. */
  static void addTemplates(SemanticSorbeltConfig.Builder config) {
    String path = System.getProperty(SEMANTICS_PROPERTY);
    if (path == null) {
      throw new IllegalStateException("-D" + SEMANTICS_PROPERTY + " names no templates file");
    }
    try {
      SemanticSorbeltConfig.Builder templates = SemanticSorbeltConfig.newBuilder();
      TextFormat.merge(new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.UTF_8), templates);
      // The generic actions' two context features, so that a candidate "2_1" falls back to
      // template 1 here as it does for every other action.
      for (GeneralizedSemantics semantics : templates.getSemanticsList()) {
        config.addSemantics(semantics.toBuilder()
            .addContextFeature(ContextFeature.newBuilder().setName("unused"))
            .addContextFeature(ContextFeature.newBuilder().setName("DialogCore-SelectFromList")));
      }
    } catch (java.io.IOException e) {
      throw new IllegalStateException("cannot read " + path, e);
    }
  }

  /** A hypothesis choosing template `template` of `action`, with TEXT arguments name, value. */
  private static HypothesisResult planning(String action, int template, String... namesAndValues) {
    HypothesisResult.Builder hypothesis =
        HypothesisResult.newBuilder()
            .setActionName(action)
            .addActionArgument(ActionArgument.newBuilder()
                .setName("SEM_TAG").setType(ArgumentType.SEM_TAG).setValue(Integer.toString(template)));
    for (int i = 0; i < namesAndValues.length; i += 2) {
      hypothesis.addActionArgument(ActionArgument.newBuilder()
          .setName(namesAndValues[i]).setType(ArgumentType.TEXT)
          .setValue(namesAndValues[i + 1]).setUnnormalizedValue(namesAndValues[i + 1]));
    }
    return hypothesis.build();
  }

  /** The dialog turn the string factory hands the client with `action`. */
  static DialogTurnIntent stringFactoryTurn(ActionV2 action) {
    return action.getExtension(StringFactoryExtension.stringFactoryActionInput)
        .getExtension(StringFactoryInputAction.actionInput)
        .getDialogTurnIntent();
  }

  /** The next turn after `previous`, presenting its string factory's dialog turn. */
  private static OfflineActionConverterParams.Builder answer(
      OfflineActionConverterParams.Builder params, ActionV2 previous) {
    return params.setClientContext(
        ClientDiscourseContext.newBuilder()
            .addActions(previous)
            .setDialogState(DialogState.newBuilder().addPresentedDialogTurnIntents(
                PresentedDialogTurnIntent.newBuilder()
                    .setDialogTurnDriver(PresentedDialogTurnIntent.DialogTurnDriver.ACTION_PROMPT)
                    .setDialogTurnIntent(stringFactoryTurn(previous)))));
  }

  /**
   * Whether `field` of `message` is a text written in the request's language with no
   * message-map field beside it: a store category's name and description.
   */
  static boolean isVerticalLocaleText(com.google.protobuf.Message message,
      com.google.protobuf.Descriptors.FieldDescriptor field) {
    return message.getDescriptorForType().getFullName().equals("orvun.Category")
        && (field.getName().equals("display_name") || field.getName().equals("display_description"));
  }

  /** Whether scenario `name` is one whose action has a confirm prompt of its own. */
  static boolean hasOwnConfirmPrompt(String name) {
    return name.startsWith("calendar event / ");
  }

  /** One request per vertical that the locale-switching race builds, with its action type. */
  static Map<byte[], ActionType> verticalRequests() {
    Map<byte[], ActionType> requests = new java.util.LinkedHashMap<>();
    requests.put(planning("Planning", 11).toByteArray(), ActionType.SET_ALARM);
    requests.put(planning("Planning", 14, "Title", "team lunch").toByteArray(), ActionType.ADD_CALENDAR_EVENT);
    requests.put(planning("Planning", 16, "Subject", "buy milk").toByteArray(), ActionType.ADD_REMINDER);
    requests.put(MediaFixtures.slots("PhotoCapture", MediaFixtures.TIMER, "5").toByteArray(),
        ActionType.INTENT_ACTION_PHOTO);
    requests.put(MediaFixtures.slots("Media", MediaFixtures.OPEN, "", MediaFixtures.ALBUM, "Blue").toByteArray(),
        ActionType.PLAY_MUSIC);
    return requests;
  }

  /**
   * The clock app's one-intent actions beside stopping the timer: the request, its template,
   * the action type, the clock intent and the modular action's ve_ui_type.
   */
  private static final String[][] CLOCK_ACTIONS = {
    {"reset the timer", "18", "RESET_TIMER", "com.android.deskclock.action.RESET_TIMER", "20584"},
    {"resume the timer", "19", "RESUME_TIMER", "com.android.deskclock.action.START_TIMER", "20617"},
    {"show the timers", "20", "SHOW_TIMER", "com.android.deskclock.action.SHOW_TIMERS", "20615"},
    {"stop the stopwatch", "21", "STOP_STOPWATCH", "com.android.deskclock.action.PAUSE_STOPWATCH", "17093"},
    {"reset the stopwatch", "22", "RESET_STOPWATCH", "com.android.deskclock.action.RESET_STOPWATCH", "20585"},
    {"resume the stopwatch", "23", "RESUME_STOPWATCH", "com.android.deskclock.action.START_STOPWATCH", "20616"},
    {"show the stopwatch", "24", "SHOW_STOPWATCH", "com.android.deskclock.action.SHOW_STOPWATCH", "20614"},
  };

  /** The scenarios, appended to `results` in a fixed order. */
  static void run(String locale, MediaFixtures.Build build, Map<String, OfflineActionBuildingResult> results)
      throws Exception {
    results.put("alarm at seven", build.run(planning("Planning", 11).toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("set an alarm at seven")));
    results.put("timer of ten minutes", build.run(planning("Planning", 12).toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("set a timer for ten minutes")));
    // A reminder at a named place holds a location query, which the offline build refuses;
    // one at a kind of store named by its category only holds the category's id.
    results.put("reminder at a place", build.run(planning("Planning", 15, "Subject", "buy milk").toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("remind me to buy milk at the station")));
    results.put("reminder at a kind of store", build.run(
        planning("Planning", 16, "Subject", "buy milk").toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("remind me to buy milk at the grocery store")));
    // Do not disturb for an hour and a half (a duration of 5400 seconds), which the offline
    // client offers from Android 23 on.
    results.put("do not disturb for 90 minutes", build.run(
        planning("Planning", 7).toBuilder()
            .addActionArgument(ActionArgument.newBuilder()
                .setName("Duration").setType(ArgumentType.DURATION)
                .setValue("5400").setUnnormalizedValue("5400"))
            .build().toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("do not disturb for 90 minutes")));
    results.put("show my alarms", build.run(planning("Planning", 17).toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("show my alarms")));
    // The productivity actions of one turn: the clock's, the lists', the notes' and the
    // reminders' list.
    String[][] oneTurn = {
      {"stop the timer", "3", "stop the timer"},
      {"cancel the alarm", "4", "cancel my alarm"},
      {"show a list", "5", "show my shopping list", "ListName", "shopping"},
      {"show my reminders", "6", "show my reminders"},
      {"a list with two items", "8", "make a shopping list with milk and eggs", "ListName", "shopping",
          "Item", "milk", "Item", "eggs"},
      {"a note to self", "10", "note to self buy stamps", "Note", "buy stamps"},
    };
    for (String[] row : CLOCK_ACTIONS) {
      results.put(row[0], build.run(planning("Planning", Integer.parseInt(row[1])).toByteArray(),
          Fixtures.params(locale).setRawSearchQuery(row[0])));
    }
    for (String[] row : oneTurn) {
      String[] arguments = java.util.Arrays.copyOfRange(row, 3, row.length);
      results.put(row[0], build.run(planning("Planning", Integer.parseInt(row[1]), arguments).toByteArray(),
          Fixtures.params(locale).setRawSearchQuery(row[2])));
    }
    String[][] dialogs = {
      {"reminder", "13", "Subject", "call mom", "8", "9"},
      {"calendar event", "14", "Title", "team lunch", "10", "11"},
    };
    for (String[] dialog : dialogs) {
      OfflineActionBuildingResult first = build.run(
          planning("Planning", Integer.parseInt(dialog[1]), dialog[2], dialog[3]).toByteArray(),
          Fixtures.params(locale).setRawSearchQuery(dialog[3]));
      results.put(dialog[0] + " / turn 1", first);
      OfflineActionBuildingResult second = build.run(
          planning("PlanningFollowOn", Integer.parseInt(dialog[4])).toByteArray(),
          answer(Fixtures.params(locale).setRawSearchQuery("at that time"), first.getActionV2()));
      results.put(dialog[0] + " / turn 2", second);
      results.put(dialog[0] + " / turn 3", build.run(
          planning("PlanningFollowOn", Integer.parseInt(dialog[5])).toByteArray(),
          answer(Fixtures.params(locale).setRawSearchQuery("yes"), second.getActionV2())));
    }
  }

  private static void expectBuilt(ActionType type, boolean execute, OfflineActionBuildingResult result,
      String label) {
    Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), label + ": built");
    Expect.equal(type, result.getActionV2().getMetadata().getActionType(), label + ": type");
    Expect.equal(execute, result.getActionV2().getInteractionInfo().getExecute(), label + ": execute");
  }

  /** What each scenario must show, beside its golden text. */
  static void check(String locale, Map<String, OfflineActionBuildingResult> results) {
    String label = locale + " ";
    String[][] oneTurn = {
      {"stop the timer", "STOP_TIMER"}, {"cancel the alarm", "DISABLE_ALARM"},
      {"show a list", "SHOW_LIST"}, {"show my reminders", "SHOW_REMINDER"},
      {"a list with two items", "CREATE_LIST"}, {"a note to self", "SELF_NOTE"},
    };
    for (String[] row : oneTurn) {
      OfflineActionBuildingResult result = results.get(row[0]);
      Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), label + row[0] + ": built");
      Expect.equal(ActionType.valueOf(row[1]), result.getActionV2().getMetadata().getActionType(),
          label + row[0] + ": type");
    }
    expectBuilt(ActionType.SET_ALARM, true, results.get("alarm at seven"), label + "alarm at seven");
    checkDoNotDisturb(label, results.get("do not disturb for 90 minutes"));
    for (String[] row : CLOCK_ACTIONS) {
      OfflineActionBuildingResult result = results.get(row[0]);
      Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), label + row[0] + ": built");
      ActionV2 action = result.getActionV2();
      Expect.equal(ActionType.valueOf(row[2]), action.getMetadata().getActionType(), label + row[0] + ": type");
      ModularAction modular = action.getExtension(ModularAction.modularAction);
      Expect.equal(Integer.parseInt(row[4]), modular.getVeUiType(), label + row[0] + ": ve_ui_type");
      AndroidIntentExecutionInfo clock = modular.getUserIntent(0).getExecuteInfo(0)
          .getExtension(AndroidIntentExecutionInfo.androidIntentInfo);
      Expect.equal(row[3], clock.getAction(), label + row[0] + ": clock intent");
      Expect.equal("com.zarnex.android.deskclock", clock.getPkg().getStringValue(), label + row[0] + ": clock app");
    }
    checkShowAlarms(label, results.get("show my alarms"));
    expectBuilt(ActionType.SET_TIMER, true, results.get("timer of ten minutes"),
        label + "timer of ten minutes");
    for (String[] dialog : new String[][] {{"reminder", "ADD_REMINDER"}, {"calendar event", "ADD_CALENDAR_EVENT"}}) {
      ActionType type = ActionType.valueOf(dialog[1]);
      for (int turn = 1; turn <= 3; ++turn) {
        String name = dialog[0] + " / turn " + turn;
        expectBuilt(type, turn == 3, results.get(name), label + name);
        if (turn < 3) {
          ActionV2 asked = results.get(name).getActionV2();
          Expect.isTrue(asked.getInteractionInfo().getExpectingSpokenResponse(), label + name + ": asks");
          Expect.isTrue(stringFactoryTurn(asked).getUserTurnFeatureCount() > 0,
              label + name + ": the presented turn names what was asked");
        }
      }
    }
    OfflineActionBuildingResult place = results.get("reminder at a place");
    Expect.equal(OfflineActionErrorCode.forNumber(802), place.getErrorCode(), label + "reminder at a place");
    OfflineActionBuildingResult store = results.get("reminder at a kind of store");
    Expect.equal(OfflineActionErrorCode.OK, store.getErrorCode(), label + "reminder at a kind of store: built");
    Expect.isTrue(store.getActionV2().toString().contains("/m/01jpn4"),
        label + "reminder at a kind of store: the grocery category");
    // The two drivers' presented turns differ for these dialogs: the confirm prompt carries
    // no dialog turn, while the string factory's names the prompt, so these dialogs present
    // the string factory's, as the C++ driver does.
    ActionV2 confirm = results.get("calendar event / turn 2").getActionV2();
    Expect.isTrue(!sameTurns(confirm), label + "calendar confirmation: the confirm prompt's turn differs");
    Expect.isTrue(stringFactoryTurn(confirm).getUserTurnFeatureCount() > 0,
        label + "calendar confirmation: the string factory's turn names the prompt");
  }

  /**
   * Do not disturb: one intent to the platform's voice-control setting, switched on for 90
   * minutes, executed at once; a cancel offers the settings screen.
   */
  private static void checkDoNotDisturb(String label, OfflineActionBuildingResult result) {
    label += "do not disturb: ";
    expectBuilt(ActionType.DO_NOT_DISTURB, true, result, label);
    ActionV2 action = result.getActionV2();
    Expect.isTrue(action.getInteractionInfo().getClientShouldDecideInteraction(), label + "client decides");
    // The intent starts a voice activity, so the builder's voice-interaction fix turns the
    // action's background speech off and waits one millisecond.
    Expect.isTrue(!action.getInteractionInfo().getTtsIsEligibleForBackground(), label + "no background speech");
    Expect.equal(1, action.getInteractionInfo().getSuggestedDelayMs(), label + "delay");
    ModularAction modular = action.getExtension(ModularAction.modularAction);
    Expect.equal(-1, modular.getVeUiType(), label + "ve_ui_type");
    Expect.equal("Turning on Do Not Disturb mode...",
        modular.getPrompts().getPerformSet(0).getVocalizedPrompt().getStringValue(), label + "perform");
    UserIntent intent = modular.getUserIntent(0);
    Expect.equal(UserIntent.Confirmation.NONE, intent.getRequiredConfirmation(), label + "no confirmation");
    Expect.equal("Do not disturb mode", intent.getTitle().getStringValue(), label + "title");
    AndroidIntentExecutionInfo settings =
        intent.getExecuteInfo(0).getExtension(AndroidIntentExecutionInfo.androidIntentInfo);
    Expect.equal("android.settings.VOICE_CONTROL_DO_NOT_DISTURB_MODE", settings.getAction(), label + "action");
    Expect.isTrue(settings.getShouldStartVoiceActivity(), label + "voice activity");
    Expect.equal("IsVoiceQuery", settings.getExtra(0).getKey(), label + "first extra");
    Expect.equal("android.settings.extra.do_not_disturb_mode_enabled", settings.getExtra(1).getKey(),
        label + "enabled extra");
    Expect.equal(AndroidBundleKeyValue.Type.BOOLEAN, settings.getExtra(1).getType(), label + "enabled type");
    Expect.equal("true", settings.getExtra(1).getValue().getStringValue(), label + "enabled");
    Expect.equal("android.settings.extra.do_not_disturb_mode_minutes", settings.getExtra(2).getKey(),
        label + "minutes extra");
    Expect.equal(AndroidBundleKeyValue.Type.INTEGER, settings.getExtra(2).getType(), label + "minutes type");
    Expect.equal(90, settings.getExtra(2).getValue().getIntValue(), label + "minutes");
    ExecutionInfo open = intent.getCanceled().getPrimaryExecutionInfo(0);
    Expect.equal("Open settings", open.getLabel().getStringValue(), label + "cancel label");
    Expect.equal(7193, open.getVeUiType(), label + "cancel ve_ui_type");
    Expect.equal("android.settings.SETTINGS",
        open.getExtension(AndroidIntentExecutionInfo.androidIntentInfo).getAction(), label + "cancel action");
  }

  /**
   * Show the alarms: the clock app's alarm list and its launch entry, executed at once; the
   * clock app is the preferred one, chosen by the client.
   */
  private static void checkShowAlarms(String label, OfflineActionBuildingResult result) {
    label += "show alarms: ";
    expectBuilt(ActionType.SHOW_ALARM, true, result, label);
    ActionV2 action = result.getActionV2();
    Expect.isTrue(action.getInteractionInfo().getTtsIsEligibleForBackground(), label + "background speech");
    ModularAction modular = action.getExtension(ModularAction.modularAction);
    Expect.equal(10831, modular.getVeUiType(), label + "ve_ui_type");
    UserIntent intent = modular.getUserIntent(0);
    Expect.equal(UserIntent.Confirmation.NONE, intent.getRequiredConfirmation(), label + "no confirmation");
    Expect.equal(2, intent.getExecuteInfoCount(), label + "two entries");
    for (int i = 0; i < 2; ++i) {
      ExecutionInfo info = intent.getExecuteInfo(i);
      Expect.equal(10832, info.getVeUiType(), label + "entry ve_ui_type " + i);
      AndroidIntentExecutionInfo android = info.getExtension(AndroidIntentExecutionInfo.androidIntentInfo);
      Expect.equal(FormattedParameter.Transformation.CONSTANT_PREFERRED_APP_PACKAGE,
          android.getPkg().getParameter(0).getTransformation(), label + "preferred package " + i);
    }
    Expect.equal("android.intent.action.SHOW_ALARMS",
        intent.getExecuteInfo(0).getExtension(AndroidIntentExecutionInfo.androidIntentInfo).getAction(),
        label + "alarm list");
    ExecutionInfo launch = intent.getExecuteInfo(1);
    Expect.isTrue(launch.getExtension(AndroidIntentExecutionInfo.androidIntentInfo).getIsLaunchIntent(),
        label + "launch");
    Expect.equal("android.intent.action.SET_ALARM",
        launch.getExtension(AndroidIntentExecutionInfo.androidProberIntentInfo).getAction(), label + "prober");
    Expect.equal(2, intent.getDone().getPrimaryExecutionInfoCount(), label + "done lists both");
  }

  /**
   * The two drivers' presented dialog turns: the confirm prompt's (what Fixtures.followOn
   * presents) and the string factory's (what the C++ driver presents). Returns whether they
   * are the same for a built action that has a confirm prompt.
   */
  static boolean sameTurns(ActionV2 action) {
    ModularAction modular = action.getExtension(ModularAction.modularAction);
    if (modular.getPrompts().getConfirmSetCount() == 0) return false;
    return modular.getPrompts().getConfirmSet(0).getDialogTurnIntent().equals(stringFactoryTurn(action));
  }
}

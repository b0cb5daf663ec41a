package offact;

import java.util.Map;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ActionV2OuterClass.HelpAction;
import orvun.ActionV2OuterClass.IntentAction;
import orvun.ModularActionOuterClass.AndroidIntentExecutionInfo;
import orvun.ModularActionOuterClass.DeviceSettingsArgument;
import orvun.ModularActionOuterClass.ModularAction;
import orvun.ModularAnswerOuterClass.ModularAnswer;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;
import quality.actions.offline.SorbeltSemantics.ProgramTree;
import quality.actions.offline.SorbeltSemantics.SemanticSorbeltConfig;
import volumbrex.TtsModality.TextToSpeechModality.Modality;

/**
 * The device, help, local and call verticals' semantics and scenarios, on the media
 * fixtures' slot scheme: templates 1 and 2 are span references that a hypothesis fills with
 * annotator trees, so that without arguments they give the empty model message.
 */
final class OfflineVerticalFixtures {
  private OfflineVerticalFixtures() {}

  // Annotator trees of "Device".
  static final int WIFI_ON = 0;
  static final int WIFI_VERBLESS = 1;
  static final int AIRPLANE_OFF = 2;
  static final int BRIGHTNESS_PERCENT = 3;
  static final int FLASHLIGHT_ON = 4;
  static final int DRIVING_MODE = 5;
  // Annotator trees of "Help", "QvtUiMap", "Travel" and "Call".
  static final int GREETING = 0;
  static final int TRAFFIC_ON = 0;
  static final int DESTINATION = 0;
  static final int VOICEMAIL = 0;
  static final int REDIAL = 1;
  static final int VIDEO_TO_NUMBER = 2;
  // Annotator tree of "SearchMessage".
  static final int FROM_CONTACT = 0;

  private static ProgramTree pair(String name, String value) {
    return MediaFixtures.pair(name, value);
  }

  private static ProgramTree setting(String setting, String state) {
    return MediaFixtures.fields(pair("setting", setting), pair("state", state));
  }

  /** Adds the verticals' semantics; called before the generic ones, which they replace. */
  static void addTemplates(SemanticSorbeltConfig.Builder config) {
    config.addSemantics(MediaFixtures.semantics("Device",
        setting("WIFI", "ON"),
        pair("setting", "WIFI"),
        setting("AIRPLANE_MODE", "OFF"),
        MediaFixtures.fields(pair("setting", "BRIGHTNESS"), pair("state", "QUICK_CHANGE"),
            MediaFixtures.pair("value_modification",
                MediaFixtures.fields(pair("value", "@"), pair("is_percentage", "true")))),
        setting("FLASHLIGHT", "ON"),
        setting("DRIVING_MODE", "ON")));
    config.addSemantics(MediaFixtures.semantics("Help", pair("help_type", "GREETING")));
    config.addSemantics(MediaFixtures.semantics("QvtUiMap",
        MediaFixtures.pair("state", pair("traffic", "true"))));
    config.addSemantics(MediaFixtures.semantics("Travel",
        MediaFixtures.pair("destination", pair("text", "@"))));
    config.addSemantics(MediaFixtures.semantics("SearchMessage",
        MediaFixtures.fields(pair("message_type", "TEXT"),
            MediaFixtures.pair("sender", pair("raw_text", "@")))));
    config.addSemantics(MediaFixtures.semantics("Call",
        pair("voicemail_intent", "true"),
        pair("redial_type", "REDIAL"),
        MediaFixtures.fields(pair("medium", "VIDEO"),
            MediaFixtures.pair("recipient", pair("recipient_type", "PHONE_NUMBER")))));
  }

  static void run(String locale, MediaFixtures.Build build,
      Map<String, OfflineActionBuildingResult> results) throws Exception {
    // Scenario, action, annotator tree and its value.
    final Object[][] slotted = {
      {"device wifi on", "Device", WIFI_ON, ""},
      {"device wifi verbless", "Device", WIFI_VERBLESS, ""},
      {"device airplane off", "Device", AIRPLANE_OFF, ""},
      {"device brightness 50 percent", "Device", BRIGHTNESS_PERCENT, "50"},
      {"device flashlight on", "Device", FLASHLIGHT_ON, ""},
      {"device driving mode", "Device", DRIVING_MODE, ""},
      {"help greeting", "Help", GREETING, ""},
      {"maps traffic on", "QvtUiMap", TRAFFIC_ON, ""},
      {"offline navigation", "Travel", DESTINATION, "Bar & Grill #2"},
      {"voicemail", "Call", VOICEMAIL, ""},
      {"call redial", "Call", REDIAL, ""},
      {"video call to a number", "Call", VIDEO_TO_NUMBER, ""},
      {"message search from a contact", "SearchMessage", FROM_CONTACT, "Ann"},
    };
    for (Object[] row : slotted) {
      results.put((String) row[0], build.run(
          MediaFixtures.slots((String) row[1], row[2], row[3]).toByteArray(), Fixtures.params(locale)));
    }
    results.put("set up my device", build.run(
        Fixtures.withSemTag("BootstrapNearbyDevice", "1").toByteArray(), Fixtures.params(locale)));
    results.put("help card", build.run(
        Fixtures.withSemTag("Help", "1").toByteArray(), Fixtures.params(locale)));
    results.put("help eyes-free", build.run(Fixtures.withSemTag("Help", "1").toByteArray(),
        Fixtures.params(locale).setTtsModality(Modality.EYES_FREE)));
  }

  /** The rows that tell the verticals apart, in every locale. */
  static void check(String locale, Map<String, OfflineActionBuildingResult> results) {
    String label = locale + " ";
    OfflineActionBuildingResult wifi = results.get("device wifi on");
    Expect.equal(OfflineActionErrorCode.OK, wifi.getErrorCode(), label + "wifi built");
    ActionV2 wifiAction = wifi.getActionV2();
    Expect.equal(ActionType.CHANGE_WIFI_SETTING, wifiAction.getMetadata().getActionType(), label + "wifi type");
    DeviceSettingsArgument wifiArgument = wifiAction.getExtension(ModularAction.modularAction)
        .getArgument(0).getExtension(DeviceSettingsArgument.deviceSettingsArgument);
    Expect.isTrue(wifiArgument.getEnable(), label + "wifi switched on in place");

    ActionV2 greeting = results.get("help greeting").getActionV2();
    Expect.equal(ActionType.HELP, greeting.getMetadata().getActionType(), label + "help type");
    Expect.isTrue(greeting.getExtension(HelpAction.helpAction).getIsImplicit(), label + "greeting is implicit");

    ActionV2 navigation = results.get("offline navigation").getActionV2();
    String data = navigation.getExtension(ModularAction.modularAction).getUserIntent(0)
        .getExecuteInfo(0).getExtension(AndroidIntentExecutionInfo.androidIntentInfo)
        .getData().getStringValue();
    Expect.equal("zarnex.navigation:q=Bar+%26+Grill+%232", data, label + "navigation URI");

    // The offline client takes the modular form: one CALL intent of the voicemail URI.
    ActionV2 voicemail = results.get("voicemail").getActionV2();
    Expect.equal(ActionType.INTENT_ACTION_CALL_VOICEMAIL, voicemail.getMetadata().getActionType(),
        label + "voicemail type");
    Expect.isTrue(!voicemail.hasExtension(IntentAction.intentAction), label + "voicemail is modular");
    AndroidIntentExecutionInfo call = voicemail.getExtension(ModularAction.modularAction)
        .getUserIntent(0).getExecuteInfo(0).getExtension(AndroidIntentExecutionInfo.androidIntentInfo);
    Expect.equal("android.intent.action.CALL", call.getAction(), label + "voicemail call");
    Expect.equal("voicemail:", call.getData().getStringValue(), label + "voicemail URI");

    Expect.equal(OfflineActionErrorCode.ACTION_BUILDER_FAILED,
        results.get("video call to a number").getErrorCode(), label + "video call to a number refused");

    // The first turn of a message search is the on-device query for the contact's messages.
    ActionV2 search = results.get("message search from a contact").getActionV2();
    Expect.equal(ActionType.SEARCH_TEXT_MESSAGE, search.getMetadata().getActionType(), label + "search type");
    Expect.equal(1, search.getExtension(ModularAnswer.modularAnswer).getClientQueryCount(),
        label + "one on-device query");
  }
}

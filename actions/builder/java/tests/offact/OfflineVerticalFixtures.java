package offact;

import java.util.Map;
import knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ActionV2OuterClass.HelpAction;
import orvun.ActionV2OuterClass.IntentAction;
import orvun.ModularActionOuterClass.AndroidIntentExecutionInfo;
import knowledge_context.DisplayOuterClass.Display;
import knowledge_context.NotificationOuterClass.Notification;
import knowledge_context.NotificationOuterClass.PendingIntent;
import orvun.Contact.ContactInformation;
import orvun.Contact.ContactReference;
import orvun.Contact.ContactType;
import orvun.ModularActionOuterClass.Argument;
import orvun.ModularActionOuterClass.ContactArgument;
import orvun.VimbaryStructuredResponse.VimbaryLocalResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ArgumentType;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult;
import orvun.ModularActionOuterClass.DeviceSettingsArgument;
import orvun.ModularActionOuterClass.ExecutionInfo;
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
  static final int BLUETOOTH_ON = 6;
  static final int BATTERY_SAVER_ON = 7;
  static final int LOCATION_OFF = 8;
  static final int ACCESSIBILITY_OPEN = 9;
  static final int NFC_ON = 10;
  static final int VOLUME_UP = 11;
  // Annotator trees of "Help", "QvtUiMap", "Travel" and "Call".
  static final int GREETING = 0;
  static final int TRAFFIC_ON = 0;
  static final int DESTINATION = 0;
  static final int VOICEMAIL = 0;
  static final int REDIAL = 1;
  static final int VIDEO_TO_NUMBER = 2;
  static final int CALL_CONTACT = 3;
  // Annotator trees of "Travel" beside the destination text, and of "SendMessage".
  static final int CONTACT_DESTINATION = 1;
  static final int CHAT_TO_CONTACT = 0;
  static final int REPLY = 1;
  // Annotator tree of "SearchMessage".
  static final int FROM_CONTACT = 0;

  private static ProgramTree pair(String name, String value) {
    return MediaFixtures.pair(name, value);
  }

  private static ProgramTree setting(String setting, String state) {
    return MediaFixtures.fields(pair("setting", setting), pair("state", state));
  }

  /** An Ann of the client's address book: a mobile number and a home address. */
  static ContactInformation ann(String id, String name, String number, String address) {
    return ContactInformation.newBuilder()
        .setClientEntityId(id)
        .setDisplayName(name)
        .addPhoneNumber(ContactInformation.PhoneNumber.newBuilder()
            .setValue(number)
            .setContactType(ContactType.newBuilder().setType(ContactType.Type.MOBILE)))
        .addPostalAddress(ContactInformation.PersonalLocation.newBuilder()
            .setValue(VimbaryLocalResult.newBuilder().setTitle("Home").setAddress(address))
            .setContactType(ContactType.newBuilder().setType(ContactType.Type.HOME)))
        .build();
  }

  static ContactInformation ann() {
    return ann("ann-example", "Ann Example", "(650) 555-0101", "1 Example Lane, Springfield");
  }

  static ContactInformation annSample() {
    return ann("ann-sample", "Ann Sample", "(650) 555-0102", "2 Sample Road, Springfield");
  }

  /**
   * `previous` as the client sends it back after a look-up that found both Anns: both in
   * the value of its contact argument (purpose 2), and the dialog kept open.
   */
  static ActionV2 withContacts(ActionV2 previous) {
    ActionV2.Builder action = previous.toBuilder();
    action.getInteractionInfoBuilder().setExpectingSpokenResponse(true);
    ModularAction.Builder modular = action.getExtension(ModularAction.modularAction).toBuilder();
    for (Argument.Builder argument : modular.getArgumentBuilderList()) {
      if (argument.getPurpose() != 2) continue;
      ContactArgument.Builder contact = argument.getExtension(ContactArgument.contactArgument).toBuilder();
      contact.getValueBuilder().addContactInformation(ann()).addContactInformation(annSample());
      argument.setExtension(ContactArgument.contactArgument, contact.build());
    }
    return action.setExtension(ModularAction.modularAction, modular.build()).build();
  }

  /** One unread message notification from Ann's number, with its read and reply intents. */
  static Display notificationDisplay() {
    return Display.newBuilder()
        .setNotification(Notification.newBuilder()
            .setNotificationToken("notification-1")
            .setZarnexDefinedNotificationType(Notification.ZarnexDefinedNotificationType.SMS_MESSAGE)
            .setReadTimestamp(1000)
            .setPackageName("com.example.sms")
            .setContact(ContactReference.newBuilder().addContactInformation(ann()))
            .addActionIntent(PendingIntent.newBuilder()
                .setNotificationActionId("com.zarnex.android.zarnexsearchbox.READ_NOTIFICATION")
                .setPendingIntentToken("read-1")))
        .build();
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
        setting("DRIVING_MODE", "ON"),
        setting("BLUETOOTH", "ON"),
        setting("BATTERY_SAVER_MODE", "ON"),
        setting("LOCATION", "OFF"),
        setting("ACCESSIBILITY", "SETTING_MENU"),
        setting("NFC", "ON"),
        MediaFixtures.fields(pair("setting", "VOLUME"), pair("state", "QUICK_CHANGE"),
            pair("volume_state", "UP_VOLUME"))));
    config.addSemantics(MediaFixtures.semantics("Help", pair("help_type", "GREETING")));
    config.addSemantics(MediaFixtures.semantics("QvtUiMap",
        MediaFixtures.pair("state", pair("traffic", "true"))));
    config.addSemantics(MediaFixtures.semantics("Travel",
        MediaFixtures.pair("destination", pair("text", "@")),
        MediaFixtures.fields(
            MediaFixtures.pair("destination",
                MediaFixtures.pair("contact_location",
                    MediaFixtures.pair("contact", pair("raw_text", "@")))),
            MediaFixtures.pair("request_type", pair("navigation", "true")))));
    config.addSemantics(MediaFixtures.semantics("SendMessage",
        MediaFixtures.fields(pair("message_type", "CHAT_MESSAGE"),
            MediaFixtures.pair("recipient", pair("raw_text", "@"))),
        pair("is_reply", "true")));
    config.addSemantics(MediaFixtures.semantics("SearchMessage",
        MediaFixtures.fields(pair("message_type", "TEXT"),
            MediaFixtures.pair("sender", pair("raw_text", "@")))));
    config.addSemantics(MediaFixtures.semantics("Call",
        pair("voicemail_intent", "true"),
        pair("redial_type", "REDIAL"),
        MediaFixtures.fields(pair("medium", "VIDEO"),
            MediaFixtures.pair("recipient", pair("recipient_type", "PHONE_NUMBER"))),
        MediaFixtures.pair("recipient", pair("raw_text", "@"))));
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
      {"device bluetooth on", "Device", BLUETOOTH_ON, ""},
      {"device battery saver on", "Device", BATTERY_SAVER_ON, ""},
      {"device location off", "Device", LOCATION_OFF, ""},
      {"device accessibility settings", "Device", ACCESSIBILITY_OPEN, ""},
      {"device nfc on", "Device", NFC_ON, ""},
      {"device volume up", "Device", VOLUME_UP, ""},
      {"help greeting", "Help", GREETING, ""},
      {"maps traffic on", "QvtUiMap", TRAFFIC_ON, ""},
      {"offline navigation", "Travel", DESTINATION, "Bar & Grill #2"},
      {"voicemail", "Call", VOICEMAIL, ""},
      {"call redial", "Call", REDIAL, ""},
      {"video call to a number", "Call", VIDEO_TO_NUMBER, ""},
      {"message search from a contact", "SearchMessage", FROM_CONTACT, "Ann"},
      {"call a contact", "Call", CALL_CONTACT, "Ann"},
      {"chat with a contact", "SendMessage", CHAT_TO_CONTACT, "Ann"},
      {"navigate to a contact", "Travel", CONTACT_DESTINATION, "Ann"},
    };
    for (Object[] row : slotted) {
      results.put((String) row[0], build.run(
          MediaFixtures.slots((String) row[1], row[2], row[3]).toByteArray(), Fixtures.params(locale)));
    }
    // The second turn of each contact dialog: the client's look-up found two entries for
    // the name, puts both into the previous action's contact argument and, deciding the
    // interaction, keeps the dialog open for the user's choice.
    String[][] answered = {
      {"call a contact", "CallFollowOn"},
      {"chat with a contact", "SendMessageFollowOn"},
      {"navigate to a contact", "CallFollowOn"},
    };
    for (String[] row : answered) {
      OfflineActionBuildingResult first = results.get(row[0]);
      if (!first.hasActionV2()) continue;
      results.put(row[0] + ", two contacts found", build.run(
          HypothesisResult.newBuilder().setActionName(row[1]).build().toByteArray(),
          Fixtures.followOn(Fixtures.params(locale), withContacts(first.getActionV2()))));
    }
    // A spoken number, through the argument action the grammar parser names; with its
    // country code it is written the same in every region.
    results.put("call a number", build.run(HypothesisResult.newBuilder()
        .setActionName("CallNumber")
        .addActionArgument(ActionArgument.newBuilder()
            .setName("Number").setType(ArgumentType.USER_DEFINED).setValue("+1 650 555 0100"))
        .build().toByteArray(), Fixtures.params(locale)));
    // A text to a contact, through the argument action the grammar parser names.
    for (HypothesisResult hypothesis : Fixtures.argumentActions()) {
      if (hypothesis.getActionName().equals("SendTextToContact")) {
        results.put("text a contact", build.run(hypothesis.toByteArray(), Fixtures.params(locale)));
      }
    }
    // Message notifications read in the car: the shared-grammar switch that turns a message
    // search into reading the notifications is on for English requests in the car only.
    if (locale.equals("en-US")) {
      OfflineActionConverterParams.Builder car = Fixtures.params(locale)
          .setTtsModality(Modality.CAR)
          .setClientContext(ClientDiscourseContext.newBuilder().addDisplay(notificationDisplay()));
      results.put("read notifications in the car", build.run(
          MediaFixtures.slots("SearchMessage", FROM_CONTACT, "Ann").toByteArray(), car));
      // A message of no stated kind: English requests offer the choice of messaging app.
      results.put("send a message", build.run(
          Fixtures.withSemTag("SendMessage", "1").toByteArray(), Fixtures.params(locale)));
      // The reply to the notification, in the car.
      results.put("reply to the notification in the car", build.run(
          MediaFixtures.slots("SendMessage", REPLY, "").toByteArray(), car));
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

    // The other settings, each as the request context of the offline client allows it:
    // Bluetooth and battery saver switched in place (natively, from Android 23 for battery
    // saver, through its voice-control intent), volume raised in place, and location (no
    // native switch offline), accessibility and NFC through their settings screens.
    Object[][] settings = {
      {"device bluetooth on", ActionType.CHANGE_BLUETOOTH_SETTING, DeviceSettingsArgument.Setting.BLUETOOTH,
          DeviceSettingsArgument.ValueChange.NONE, null},
      {"device battery saver on", ActionType.CHANGE_BATTERY_SAVER_MODE,
          DeviceSettingsArgument.Setting.BATTERY_SAVER, DeviceSettingsArgument.ValueChange.NONE,
          "android.settings.VOICE_CONTROL_BATTERY_SAVER_MODE"},
      {"device volume up", ActionType.CHANGE_SOUND_SETTING, DeviceSettingsArgument.Setting.VOLUME,
          DeviceSettingsArgument.ValueChange.INCREASE, null},
      {"device location off", ActionType.CHANGE_GPS_SETTING, null, null,
          "android.settings.LOCATION_SOURCE_SETTINGS"},
      {"device accessibility settings", ActionType.CHANGE_ACCESSIBILITY_SETTING, null, null,
          "android.settings.ACCESSIBILITY_SETTINGS"},
      {"device nfc on", ActionType.CHANGE_NFC_SETTING, null, null, "android.settings.NFC_SETTINGS"},
    };
    for (Object[] row : settings) {
      String name = (String) row[0];
      OfflineActionBuildingResult result = results.get(name);
      Expect.equal(OfflineActionErrorCode.OK, result.getErrorCode(), label + name + " built");
      ActionV2 action = result.getActionV2();
      Expect.equal(row[1], action.getMetadata().getActionType(), label + name + " type");
      ModularAction modular = action.getExtension(ModularAction.modularAction);
      if (row[2] != null) {
        DeviceSettingsArgument argument =
            modular.getArgument(0).getExtension(DeviceSettingsArgument.deviceSettingsArgument);
        Expect.equal(row[2], argument.getSetting(), label + name + " setting in place");
        Expect.equal(row[3], argument.getValueChange(), label + name + " value change");
        if (row[3] == DeviceSettingsArgument.ValueChange.NONE) {
          Expect.isTrue(argument.getEnable(), label + name + " switched on");
        }
      }
      if (row[4] != null) {
        boolean found = false;
        for (ExecutionInfo info : modular.getUserIntent(0).getExecuteInfoList()) {
          found |= info.getExtension(AndroidIntentExecutionInfo.androidIntentInfo).getAction().equals(row[4]);
        }
        Expect.isTrue(found, label + name + " opens " + row[4]);
      }
    }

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

    // Calls, chats and navigation to a contact: the first turn names the contact for the
    // client's look-up; when it finds two, the second turn asks which one.
    Object[][] contactTypes = {
      {"call a contact", ActionType.PHONE_CALL_CONTACT},
      {"call a number", ActionType.PHONE_CALL_NUMBER},
      {"chat with a contact", ActionType.CHAT_MESSAGE},
      {"navigate to a contact", ActionType.NAVIGATE_TO_CONTACT},
    };
    for (Object[] row : contactTypes) {
      String name = (String) row[0];
      OfflineActionBuildingResult first = results.get(name);
      Expect.equal(OfflineActionErrorCode.OK, first.getErrorCode(), label + name + " built");
      Expect.equal(row[1], first.getActionV2().getMetadata().getActionType(), label + name + " type");
      OfflineActionBuildingResult second = results.get(name + ", two contacts found");
      if (second == null) continue;
      Expect.equal(row[1], second.getActionV2().getMetadata().getActionType(), label + name + " second turn");
      Expect.isTrue(second.getActionV2().getInteractionInfo().getExpectingSpokenResponse(),
          label + name + ": asks which contact");
    }
    Expect.equal(orvun.StringFactoryInputOuterClass.ResourceSetKey.Key.RECIPIENT_DISAMBIGUATE_NAME,
        results.get("call a contact, two contacts found").getActionV2()
            .getExtension(orvun.StringFactoryInputActionOuterClass.StringFactoryExtension.stringFactoryActionInput)
            .getResourceSetKey().getKey(),
        label + "call: which Ann");
    Expect.equal(ActionType.SMS, results.get("text a contact").getActionV2().getMetadata().getActionType(),
        label + "text type");
    if (locale.equals("en-US")) {
      Expect.equal(ActionType.GENERIC_SEND_MESSAGE,
          results.get("send a message").getActionV2().getMetadata().getActionType(),
          label + "a message of no stated kind");
      // The reply goes by SMS to the notification's sender.
      Expect.equal(ActionType.SMS,
          results.get("reply to the notification in the car").getActionV2().getMetadata().getActionType(),
          label + "reply by SMS");
      ActionV2 read = results.get("read notifications in the car").getActionV2();
      Expect.equal(ActionType.READ_NOTIFICATION, read.getMetadata().getActionType(),
          label + "notifications in the car");
      Expect.equal(1, read.getExtension(ModularAnswer.modularAnswer).getResultCount(),
          label + "one notification to read");
    }

    // The first turn of a message search is the on-device query for the contact's messages.
    ActionV2 search = results.get("message search from a contact").getActionV2();
    Expect.equal(ActionType.SEARCH_TEXT_MESSAGE, search.getMetadata().getActionType(), label + "search type");
    Expect.equal(1, search.getExtension(ModularAnswer.modularAnswer).getClientQueryCount(),
        label + "one on-device query");
  }
}

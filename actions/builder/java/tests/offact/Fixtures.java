package offact;

import com.google.protobuf.ExtensionRegistry;
import com.google.protobuf.InvalidProtocolBufferException;
import i18n.languages.Languages.Language;
import knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ActionV2OuterClass.HelpAction;
import orvun.ModularActionOuterClass.ModularAction;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import quality.actions.offline.OfflineActionDataOuterClass.OfflineActionData;
import quality.actions.offline.SorbeltSemantics.ContextFeature;
import quality.actions.offline.SorbeltSemantics.GeneralizedSemantics;
import quality.actions.offline.SorbeltSemantics.ProgramTree;
import quality.actions.offline.SorbeltSemantics.SemanticSorbeltConfig;
import quality.actions.proto.ThirdPartyChatAppWhitelistOuterClass.ThirdPartyChatAppConfig;
import quality.actions.proto.ThirdPartyChatAppWhitelistOuterClass.ThirdPartyChatAppWhitelist;
import quality.dialog_manager.DialogStateOuterClass.DialogState;
import quality.dialog_manager.DialogTurnIntentOuterClass.PresentedDialogTurnIntent;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ArgumentType;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult;

/** The fixtures the app would send: configuration, action data, hypotheses and params. */
final class Fixtures {
  private Fixtures() {}

  /** "LocalSearch" template k writes scenario k as the location text (k from 1). */
  static final String[] LOCAL_SCENARIOS = {
    "", "prompt", "punt", "app", "email", "redial", "reminder", "reminder without place", "help",
    "ask", "media control", "open app",
  };

  /** The action names that the semantics builder fills, but the two configured above. */
  static final String[] SEMANTICS_ACTIONS = {
    "Call", "CallFollowOn", "SendMessage", "SendMessageFollowOn", "SearchMessage",
    "SearchMessageFollowOn", "Device", "BootstrapNearbyDevice", "Media", "Planning",
    "PlanningFollowOn", "Help", "Travel", "QvtUiTravel", "QvtUiMap", "PhotoCapture",
    "VideoCapture", "QueryClassification", "DialogCoreFollowOn",
  };

  /**
   * The action names of SEMANTICS_ACTIONS whose empty model message a registered vertical
   * builds: the camera actions, a call, an SMS, setting up a device, the help card and the
   * offline navigation need nothing more; an empty device setting, map command or message
   * search has nothing to run.
   */
  static final java.util.Set<String> BUILT_SEMANTICS_ACTIONS = java.util.Set.of(
      "PhotoCapture", "VideoCapture", "Call", "CallFollowOn", "SendMessage", "SendMessageFollowOn",
      "BootstrapNearbyDevice", "Help", "Travel");

  /** The action names of argumentActions() that a registered vertical builds. */
  static final java.util.Set<String> BUILT_ARGUMENT_ACTIONS =
      java.util.Set.of("OpenApp", "CallContact", "CallNumber", "SendTextToContact");

  /** The five locales with their language and time zone. */
  static final String[] LOCALES = {"de-DE", "en-US", "es-ES", "fr-FR", "it-IT"};

  static Language languageOf(String locale) {
    switch (locale.substring(0, 2)) {
      case "de":
        return Language.GERMAN;
      case "es":
        return Language.SPANISH;
      case "fr":
        return Language.FRENCH;
      case "it":
        return Language.ITALIAN;
      default:
        return Language.ENGLISH;
    }
  }

  static String timeZoneOf(String locale) {
    switch (locale) {
      case "de-DE":
        return "Europe/Berlin";
      case "es-ES":
        return "Europe/Madrid";
      case "fr-FR":
        return "Europe/Paris";
      case "it-IT":
        return "Europe/Rome";
      default:
        return "America/Los_Angeles";
    }
  }

  private static ProgramTree leaf(String value) {
    return ProgramTree.newBuilder().setValue(value).build();
  }

  private static ProgramTree field(String name, ProgramTree value) {
    return ProgramTree.newBuilder().addChild(leaf(name)).addChild(value).build();
  }

  static SemanticSorbeltConfig config() {
    GeneralizedSemantics.Builder local = GeneralizedSemantics.newBuilder().setAction("LocalSearch");
    for (String scenario : LOCAL_SCENARIOS) {
      local.addGeneralizedDataTree(
          scenario.isEmpty()
              ? ProgramTree.getDefaultInstance()
              : field("location", field("text", leaf(scenario))));
    }
    GeneralizedSemantics dialog =
        GeneralizedSemantics.newBuilder()
            .setAction("CommunicationDialogFollowOn")
            .addGeneralizedDataTree(ProgramTree.getDefaultInstance())
            .addGeneralizedDataTree(field("phone_type", field("raw_text", leaf("mobile"))))
            .build();
    SemanticSorbeltConfig.Builder config =
        SemanticSorbeltConfig.newBuilder().addSemantics(local).addSemantics(dialog);
    // The media and camera verticals' templates; they come first, so they replace the generic ones.
    MediaFixtures.addTemplates(config);
    ProductivityFixtures.addTemplates(config);
    OfflineVerticalFixtures.addTemplates(config);
    // Every other action: template 1 unconditional, template 2 while the user answers a
    // list (context feature 1).
    for (String action : SEMANTICS_ACTIONS) {
      config.addSemantics(
          GeneralizedSemantics.newBuilder()
              .setAction(action)
              .addGeneralizedDataTree(ProgramTree.getDefaultInstance())
              .addGeneralizedDataTree(ProgramTree.getDefaultInstance())
              .addGeneralizedDataTree(ProgramTree.getDefaultInstance())
              .addContextFeature(ContextFeature.newBuilder().setName("unused"))
              .addContextFeature(ContextFeature.newBuilder().setName("DialogCore-SelectFromList")));
    }
    return config.build();
  }

  /** Help data and a whitelist of one chat app. */
  static OfflineActionData actionData() {
    return OfflineActionData.newBuilder()
        .setHelpActionData(HelpAction.newBuilder().setIsImplicit(true).addFeature(HelpAction.Feature.newBuilder().setPackageName("com.example.clock")))
        .setThirdPartyChatAppWhitelist(
            ThirdPartyChatAppWhitelist.newBuilder()
                .addThirdPartyChatApp(
                    ThirdPartyChatAppConfig.newBuilder()
                        .setOmbrelName("ExampleChat")
                        .setPkg("com.example.chat")))
        .build();
  }

  static HypothesisResult hypothesis(String action, int template) {
    HypothesisResult.Builder hypothesis = HypothesisResult.newBuilder().setActionName(action);
    if (template > 0) {
      hypothesis.addActionArgument(
          ActionArgument.newBuilder()
              .setName("SEM_TAG")
              .setType(ArgumentType.SEM_TAG)
              .setValue(Integer.toString(template)));
    }
    return hypothesis.build();
  }

  static HypothesisResult withSemTag(String action, String value) {
    return HypothesisResult.newBuilder()
        .setActionName(action)
        .addActionArgument(
            ActionArgument.newBuilder().setName("SEM_TAG").setType(ArgumentType.SEM_TAG).setValue(value))
        .build();
  }

  /** The argument-driven actions with the arguments they need. */
  static HypothesisResult[] argumentActions() {
    return new HypothesisResult[] {
      HypothesisResult.newBuilder()
          .setActionName("CallContact")
          .addActionArgument(ActionArgument.newBuilder().setName("Contact").setType(ArgumentType.CONTACT).setValue("Ana"))
          .addActionArgument(ActionArgument.newBuilder().setName("Type").setType(ArgumentType.GRM).setValue("mobile"))
          .build(),
      HypothesisResult.newBuilder()
          .setActionName("CallNumber")
          .addActionArgument(ActionArgument.newBuilder().setName("Number").setType(ArgumentType.USER_DEFINED).setValue("555 0100"))
          .build(),
      HypothesisResult.newBuilder()
          .setActionName("SendTextToContact")
          .addActionArgument(ActionArgument.newBuilder().setName("Contact").setType(ArgumentType.CONTACT).setValue("Ana"))
          .addActionArgument(ActionArgument.newBuilder().setName("Message").setType(ArgumentType.TEXT).setValue("on my way"))
          .build(),
      HypothesisResult.newBuilder()
          .setActionName("OpenApp")
          .addActionArgument(ActionArgument.newBuilder().setName("AppName").setType(ArgumentType.USER_DEFINED).setValue("Maps"))
          .build(),
    };
  }

  static HypothesisResult local(String scenario) {
    for (int k = 1; k < LOCAL_SCENARIOS.length; ++k) {
      if (LOCAL_SCENARIOS[k].equals(scenario)) return hypothesis("LocalSearch", k);
    }
    throw new IllegalArgumentException(scenario);
  }

  static OfflineActionConverterParams.Builder params(String locale) {
    return OfflineActionConverterParams.newBuilder()
        .setRawSearchQuery("where is it")
        .setLocaleCode(locale)
        .setLanguageCode(locale)
        .setLanguage(languageOf(locale))
        .setTimeZone(timeZoneOf(locale))
        .setCurrentTimeMs(1L)
        .setAndroidVersion(29);
  }

  /**
   * What the app sends on the next turn: the previous action in the client context and its
   * prompt's dialog turn as the presented one, driven by the action's prompt.
   */
  static OfflineActionConverterParams.Builder followOn(
      OfflineActionConverterParams.Builder params, ActionV2 previous) {
    PresentedDialogTurnIntent.Builder presented =
        PresentedDialogTurnIntent.newBuilder()
            .setDialogTurnDriver(PresentedDialogTurnIntent.DialogTurnDriver.ACTION_PROMPT);
    ModularAction modular = previous.getExtension(ModularAction.modularAction);
    if (modular.getPrompts().getConfirmSetCount() > 0) {
      presented.setDialogTurnIntent(modular.getPrompts().getConfirmSet(0).getDialogTurnIntent());
    }
    return params.setClientContext(
        ClientDiscourseContext.newBuilder()
            .addActions(previous)
            .setDialogState(DialogState.newBuilder().addPresentedDialogTurnIntents(presented)));
  }

  static OfflineActionBuildingResult parse(byte[] bytes, ExtensionRegistry registry)
      throws InvalidProtocolBufferException {
    Expect.isTrue(bytes != null, "a result");
    return OfflineActionBuildingResult.parseFrom(bytes, registry);
  }
}

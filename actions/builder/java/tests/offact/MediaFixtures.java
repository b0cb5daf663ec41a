package offact;

import com.google.protobuf.Descriptors.FieldDescriptor;
import com.google.protobuf.Message;
import java.util.Map;
import knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ModularActionOuterClass.AndroidIntentExecutionInfo;
import quality.dialog_manager.DialogStateOuterClass.DialogState;
import quality.dialog_manager.DialogTurnIntentOuterClass.DialogTurnIntent;
import quality.dialog_manager.DialogTurnIntentOuterClass.PresentedDialogTurnIntent;
import quality.dialog_manager.DialogTurnIntentOuterClass.UserTurnFeature;
import orvun.ModularActionOuterClass.ExecutionInfo;
import orvun.ModularActionOuterClass.ModularAction;
import orvun.ModularActionOuterClass.ProviderArgument;
import orvun.ProviderOuterClass.Provider;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;
import quality.actions.offline.SorbeltSemantics.ContextFeature;
import quality.actions.offline.SorbeltSemantics.GeneralizedSemantics;
import quality.actions.offline.SorbeltSemantics.ProgramTree;
import quality.actions.offline.SorbeltSemantics.SemanticSorbeltConfig;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ArgumentType;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult;

/**
 * The media and camera verticals' semantics and scenarios, kept apart from the other
 * fixtures. Each action's templates 1 and 2 are made only of span references "SLOT%0" to
 * "SLOT%3": a hypothesis fills them with arguments "SLOT_<k>", each naming annotator tree k
 * with "@" replaced by the argument's value. Without arguments the templates give the same
 * empty model message as the other actions' templates, and template 3 is missing.
 */
final class MediaFixtures {
  private MediaFixtures() {}

  /** Builds one result; the scenario runner's own build. */
  interface Build {
    OfflineActionBuildingResult run(byte[] hypothesis, OfflineActionConverterParams.Builder params)
        throws Exception;
  }

  // Annotator trees of "Media" (a media parse), by index.
  static final int OPEN = 0;
  static final int SONG_BY_THE_BAND = 1;
  static final int ALBUM = 2;
  static final int ARTIST = 3;
  static final int THUMBS_UP_PLAYLIST = 4;
  static final int LAST_ADDED_PLAYLIST = 5;
  static final int PLAYLIST = 6;
  static final int GENRE = 7;
  static final int ANY_MUSIC = 8;
  static final int MOVIE = 9;
  static final int APP_PACKAGE = 10;
  static final int PAUSE = 11;
  static final int RATING = 12;
  // Annotator trees of "PhotoCapture" and "VideoCapture".
  static final int TIMER = 0;
  static final int MODE = 1;
  static final int LOCATION = 2;
  static final int APP_NAME = 0;
  // Annotator tree of "DialogCoreFollowOn".
  static final int LIST_SELECTION = 0;

  static ProgramTree leaf(String value) {
    return ProgramTree.newBuilder().setValue(value).build();
  }

  /** A field and its value; a message of one field is that field's pair itself. */
  static ProgramTree pair(String name, ProgramTree value) {
    return ProgramTree.newBuilder().addChild(leaf(name)).addChild(value).build();
  }

  static ProgramTree pair(String name, String value) {
    return pair(name, leaf(value));
  }

  /** A message of two fields or more. */
  static ProgramTree fields(ProgramTree... pairs) {
    ProgramTree.Builder node = ProgramTree.newBuilder();
    for (ProgramTree field : pairs) node.addChild(field);
    return node.build();
  }

  private static ProgramTree audio(ProgramTree item) {
    return pair("audio", item);
  }

  static GeneralizedSemantics semantics(String action, ProgramTree... annotatorTrees) {
    ProgramTree.Builder slots = ProgramTree.newBuilder();
    for (int position = 0; position < 4; ++position) {
      slots.addChild(pair("#", "SLOT%" + position));
    }
    GeneralizedSemantics.Builder semantics =
        GeneralizedSemantics.newBuilder()
            .setAction(action)
            .addGeneralizedDataTree(ProgramTree.getDefaultInstance())
            .addGeneralizedDataTree(slots)
            .addGeneralizedDataTree(slots)
            .addContextFeature(ContextFeature.newBuilder().setName("unused"))
            .addContextFeature(ContextFeature.newBuilder().setName("DialogCore-SelectFromList"));
    for (ProgramTree tree : annotatorTrees) semantics.addAnnotatorDataTree(tree);
    return semantics.build();
  }

  /** Adds the three actions' semantics; called before the generic ones, which they replace. */
  static void addTemplates(SemanticSorbeltConfig.Builder config) {
    config.addSemantics(semantics("Media",
        pair("open_intent", "true"),
        audio(fields(pair("song", pair("raw_text", "@")), pair("artist", pair("raw_text", "The Band")))),
        audio(pair("album", pair("raw_text", "@"))),
        audio(pair("artist", pair("raw_text", "@"))),
        audio(pair("playlist", fields(pair("raw_text", "@"), pair("normalized_text", "Liked"),
            pair("special", "THUMBS_UP")))),
        audio(pair("playlist", fields(pair("raw_text", "@"), pair("special", "LAST_ADDED"),
            pair("longtail_mood", "true")))),
        audio(pair("playlist", pair("raw_text", "@"))),
        audio(pair("genre", pair("raw_text", "@"))),
        pair("audio", ProgramTree.getDefaultInstance()),
        audio(pair("movie", pair("raw_text", "@"))),
        pair("medium", pair("package", "@")),
        pair("pause_intent", "true"),
        pair("rating", pair("type", "@"))));
    config.addSemantics(semantics("PhotoCapture",
        pair("timer", pair("content", "@")),
        pair("mode", pair("value", "@")),
        pair("location", pair("value", "@"))));
    config.addSemantics(semantics("VideoCapture", pair("app", pair("name", "@"))));
    config.addSemantics(semantics("DialogCoreFollowOn",
        fields(pair("type", "LIST_SELECTION_ANSWER"), pair("selection", pair("offset", "@")))));
  }

  /** A hypothesis of template 1 whose slots name annotator trees with their values. */
  static HypothesisResult slots(String action, Object... treesAndValues) {
    HypothesisResult.Builder hypothesis =
        HypothesisResult.newBuilder()
            .setActionName(action)
            .addActionArgument(
                ActionArgument.newBuilder().setName("SEM_TAG").setType(ArgumentType.SEM_TAG).setValue("1"));
    for (int i = 0; i < treesAndValues.length; i += 2) {
      hypothesis.addActionArgument(
          ActionArgument.newBuilder()
              .setName("SLOT_" + treesAndValues[i])
              .setType(ArgumentType.USER_DEFINED)
              .setValue((String) treesAndValues[i + 1]));
    }
    return hypothesis.build();
  }

  private static HypothesisResult play(int tree, String value) {
    return slots("Media", OPEN, "", tree, value);
  }

  private static OfflineActionConverterParams.Builder controllable(
      OfflineActionConverterParams.Builder params, boolean controllable) {
    return params.setClientContext(ClientDiscourseContext.newBuilder().setMusicServiceControllable(controllable));
  }

  /**
   * The next turn after `previous`, a play-music action whose app the client asks for with
   * the provider argument's prompt: the client sends the action back as one that expects the
   * answer, and the provider prompt as the presented dialog turn.
   */
  private static OfflineActionConverterParams.Builder appChoice(
      OfflineActionConverterParams.Builder params, ActionV2 previous) {
    ActionV2.Builder prompted = previous.toBuilder();
    prompted.getInteractionInfoBuilder().setExpectingSpokenResponse(true);
    // The two apps the client listed, in its order.
    ModularAction.Builder modular = previous.getExtension(ModularAction.modularAction).toBuilder();
    ProviderArgument.Builder listed =
        modular.getProviderArgument().getExtension(ProviderArgument.providerArgument).toBuilder();
    listed.addProvider(Provider.newBuilder().setName("Music").setExecutionInfoId(1));
    listed.addProvider(Provider.newBuilder().setName("Other Music").setExecutionInfoId(2));
    modular.getProviderArgumentBuilder().setExtension(ProviderArgument.providerArgument, listed.build());
    prompted.setExtension(ModularAction.modularAction, modular.build());
    return params.setClientContext(
        ClientDiscourseContext.newBuilder()
            .addActions(prompted)
            .setDialogState(DialogState.newBuilder().addPresentedDialogTurnIntents(
                PresentedDialogTurnIntent.newBuilder()
                    .setDialogTurnDriver(PresentedDialogTurnIntent.DialogTurnDriver.ACTION_PROMPT)
                    .setDialogTurnIntent(DialogTurnIntent.newBuilder().addUserTurnFeature(
                        UserTurnFeature.newBuilder().setFeatureName("Prompted-Provider"))))));
  }

  /** The scenarios, appended to `results` in a fixed order. */
  static void run(String locale, Build build, Map<String, OfflineActionBuildingResult> results)
      throws Exception {
    final String[][] kinds = {
      {"media song by artist", Integer.toString(SONG_BY_THE_BAND), "Yesterday"},
      {"media album", Integer.toString(ALBUM), "Blue"},
      {"media artist", Integer.toString(ARTIST), "Ada"},
      {"media thumbs-up playlist", Integer.toString(THUMBS_UP_PLAYLIST), "liked"},
      {"media lower-case genre", Integer.toString(GENRE), "hip hop jazz"},
      {"media movie title", Integer.toString(MOVIE), "Up"},
    };
    for (String[] kind : kinds) {
      results.put(kind[0], build.run(play(Integer.parseInt(kind[1]), kind[2]).toByteArray(),
          Fixtures.params(locale).setRawSearchQuery("play " + kind[2])));
    }
    results.put("media last-added playlist", build.run(slots("Media", OPEN, "", LAST_ADDED_PLAYLIST, "new",
        APP_PACKAGE, "com.zarnex.android.music").toByteArray(), Fixtures.params(locale).setRawSearchQuery("play new")));
    results.put("media playlist naming another app", build.run(slots("Media", OPEN, "", PLAYLIST, "Chill",
        APP_PACKAGE, "com.other.app").toByteArray(), Fixtures.params(locale).setRawSearchQuery("play chill")));
    results.put("play some music", build.run(play(ANY_MUSIC, "").toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("play some music")));
    for (boolean on : new boolean[] {true, false}) {
      results.put("pause, music service " + (on ? "controllable" : "not controllable"),
          build.run(slots("Media", PAUSE, "").toByteArray(),
              controllable(Fixtures.params(locale).setRawSearchQuery("pause"), on)));
    }
    results.put("rating", build.run(slots("Media", RATING, "POSITIVE").toByteArray(),
        controllable(Fixtures.params(locale).setRawSearchQuery("I like this song"), true)));
    for (String offset : new String[] {"0", "-1", "5"}) {
      results.put("app choice after play some music, offset " + offset, build.run(
          slots("DialogCoreFollowOn", LIST_SELECTION, offset).toByteArray(),
          appChoice(Fixtures.params(locale).setRawSearchQuery("the first one"),
              results.get("play some music").getActionV2())));
    }
    results.put("photo with a timer", build.run(slots("PhotoCapture", TIMER, "5").toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("take a picture in 5 seconds")));
    results.put("front-camera art photo", build.run(slots("PhotoCapture", MODE, "ART", LOCATION, "FRONT")
        .toByteArray(), Fixtures.params(locale).setRawSearchQuery("take an art selfie")));
    results.put("video naming an app", build.run(slots("VideoCapture", APP_NAME, "Cam").toByteArray(),
        Fixtures.params(locale).setRawSearchQuery("record a video with cam")));
  }

  /**
   * Whether `field` of `message` is a text the media vertical writes in the request's
   * language itself, with no message-map field beside it: the on-device search card's
   * description ("song by ", "titel von ", ...).
   */
  static boolean isVerticalLocaleText(Message message, FieldDescriptor field) {
    return message.getDescriptorForType().getFullName().equals("orvun.ArdelQuery.ArdelClientEntity")
        && field.getName().equals("description");
  }

  /**
   * `text` without its caching key when scenario `name` is an app choice or the second turn
   * of a contact dialog: that turn's action is made from the client's copy of the previous
   * action, whose texts are already in the request's language, so its key differs by
   * locale. Other scenarios keep the key.
   */
  static String withoutLocaleKey(String name, String text) {
    if (!name.startsWith("app choice after ") && !name.endsWith(", two contacts found")) return text;
    return text.replaceAll("(?m)^ *caching_key: -?[0-9]+\n", "");
  }

  /** The scenarios that build a play-music action. */
  private static final String[] PLAY_MUSIC = {
    "media song by artist", "media album", "media artist", "media thumbs-up playlist",
    "media lower-case genre", "media movie title", "media last-added playlist",
    "media playlist naming another app", "play some music",
  };

  private static void expectCode(OfflineActionErrorCode code, OfflineActionBuildingResult result, String label) {
    Expect.equal(code, result.getErrorCode(), label);
  }

  /** The Android intents of the action's first user intent. */
  private static java.util.List<AndroidIntentExecutionInfo> intents(ActionV2 action) {
    java.util.List<AndroidIntentExecutionInfo> intents = new java.util.ArrayList<>();
    for (ExecutionInfo info : action.getExtension(ModularAction.modularAction).getUserIntent(0).getExecuteInfoList()) {
      if (info.hasExtension(AndroidIntentExecutionInfo.androidIntentInfo)) {
        intents.add(info.getExtension(AndroidIntentExecutionInfo.androidIntentInfo));
      }
    }
    return intents;
  }

  /** What each scenario must show, beside its golden text. */
  static void check(String locale, Map<String, OfflineActionBuildingResult> results) {
    String label = locale + " ";
    for (String name : PLAY_MUSIC) {
      OfflineActionBuildingResult result = results.get(name);
      expectCode(OfflineActionErrorCode.OK, result, label + name + ": built");
      Expect.equal(ActionType.PLAY_MUSIC, result.getActionV2().getMetadata().getActionType(),
          label + name + ": a play-music action");
      Expect.isTrue(result.getActionV2().getExtension(ModularAction.modularAction).getUserIntentCount() > 0,
          label + name + ": a modular action that plays");
    }
    // Media control is offered offline only while the client can control the music service;
    // a rating needs a rating status the offline request never sets, so it is refused.
    OfflineActionBuildingResult pause = results.get("pause, music service controllable");
    expectCode(OfflineActionErrorCode.OK, pause, label + "pause: built");
    Expect.equal(ActionType.MEDIA_CONTROL, pause.getActionV2().getMetadata().getActionType(), label + "pause: type");
    Expect.isTrue(pause.getActionV2().toString().contains("pending_command: PAUSE"), label + "pause: the command");
    expectCode(OfflineActionErrorCode.UNSUPPORTED_SORBELT_ACTION,
        results.get("pause, music service not controllable"), label + "pause, not controllable");
    expectCode(OfflineActionErrorCode.ACTION_BUILDER_FAILED, results.get("rating"), label + "rating");

    // The app choice: offsets count from 0 and, below 0, from the end; past the end the
    // question is asked again, the listed apps kept and none chosen.
    final String[] choices = {"0", "-1", "5"};
    final int[] chosen = {0, 1, -1};
    for (int i = 0; i < choices.length; ++i) {
      String name = "app choice after play some music, offset " + choices[i];
      OfflineActionBuildingResult result = results.get(name);
      expectCode(chosen[i] < 0 ? OfflineActionErrorCode.FORCE_REPROMPT : OfflineActionErrorCode.OK, result,
          label + name);
      Expect.equal(ActionType.PLAY_MUSIC, result.getActionV2().getMetadata().getActionType(), label + name + ": type");
      Expect.isTrue(result.getActionV2().getInteractionInfo().getIsFollowOn(), label + name + ": a follow-on");
      ProviderArgument providers = result.getActionV2().getExtension(ModularAction.modularAction)
          .getProviderArgument().getExtension(ProviderArgument.providerArgument);
      Expect.equal(2, providers.getProviderCount(), label + name + ": the listed apps");
      if (chosen[i] < 0) {
        Expect.equal(0, providers.getProviderSelection().getRankingCount(), label + name + ": no choice");
      } else {
        Expect.equal(1, providers.getProviderSelection().getRankingCount(), label + name + ": one choice");
        Expect.equal(chosen[i], providers.getProviderSelection().getRanking(0).getListIndex(),
            label + name + ": the chosen app");
      }
    }

    OfflineActionBuildingResult timer = results.get("photo with a timer");
    expectCode(OfflineActionErrorCode.OK, timer, label + "timer: built");
    for (AndroidIntentExecutionInfo intent : intents(timer.getActionV2())) {
      boolean five = false;
      for (var extra : intent.getExtraList()) {
        if (extra.getKey().equals("android.intent.extra.TIMER_DURATION_SECONDS")
            && extra.getValue().getIntValue() == 5) {
          five = true;
        }
      }
      Expect.isTrue(five, label + "timer: every intent waits 5 seconds");
    }
    OfflineActionBuildingResult art = results.get("front-camera art photo");
    expectCode(OfflineActionErrorCode.OK, art, label + "art selfie: built");
    ModularAction modular = art.getActionV2().getExtension(ModularAction.modularAction);
    Expect.isTrue(!modular.hasProviderArgument(), label + "art selfie: no provider argument");
    Expect.isTrue(!intents(art.getActionV2()).isEmpty(), label + "art selfie: intents");
    for (AndroidIntentExecutionInfo intent : intents(art.getActionV2())) {
      Expect.equal("com.zarnex.android.apps.cultural", intent.getPkg().getStringValue(),
          label + "art selfie: the selfie page's app");
    }
    expectCode(OfflineActionErrorCode.ACTION_BUILDER_FAILED, results.get("video naming an app"),
        label + "video naming an app it cannot resolve");
  }
}

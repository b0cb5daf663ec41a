package actionsproto;

import com.google.protobuf.ByteString;
import com.google.protobuf.ExtensionRegistry;
import com.google.protobuf.InvalidProtocolBufferException;
import com.google.protobuf.Message;
import com.google.protobuf.UnknownFieldSet;
import java.util.Arrays;
import knowledge_context.ClientDiscourseContextOuterClass.ClientDiscourseContext;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionType;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ActionV2OuterClass.HelpAction;
import orvun.StringFactoryInputActionOuterClass.StringFactoryExtension;
import orvun.StringFactoryInputActionOuterClass.StringFactoryInputAction;
import orvun.StringFactoryInputOuterClass.ResourceSetKey;
import orvun.StringFactoryInputOuterClass.StringFactoryInput;
import orvun_hqp.ActionDecisionInfoOuterClass.ActionDecisionInfo;
import orvun_hqp.ActionSuppressionInfoOuterClass.ActionSuppressionInfo;
import orvun_hqp.CommunicationTriggeringInfoOuterClass.CommunicationTriggeringInfo;
import proto2.bridge.MessageSetOuterClass.MessageSet;
import quality.actions.offline.OfflineActionBuildingResultOuterClass.OfflineActionBuildingResult;
import quality.actions.offline.OfflineActionConverterParamsOuterClass.OfflineActionConverterParams;
import quality.actions.offline.OfflineActionDataOuterClass.OfflineActionData;
import quality.actions.offline.OfflineActionErrorCodeOuterClass.OfflineActionErrorCode;
import quality.actions.offline.SorbeltSemantics.ContextFeature;
import quality.actions.offline.SorbeltSemantics.GeneralizedSemantics;
import quality.actions.offline.SorbeltSemantics.ProgramTree;
import quality.actions.offline.SorbeltSemantics.SemanticSorbeltConfig;
import quality.actions.proto.ThirdPartyChatAppWhitelistOuterClass.ThirdPartyChatAppConfig;
import quality.actions.proto.ThirdPartyChatAppWhitelistOuterClass.ThirdPartyChatAppWhitelist;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.ActionArgument;
import speech.sorbelt.SorbeltTaggerResultsOuterClass.HypothesisResult;

/**
 * The Java peer of the builder's messages: Java builds the messages the app sends, the
 * C++ library parses and re-serializes them, and Java reads back what C++ builds. Argument:
 * the jar of the schemas' Java classes, whose extensions are all registered.
 */
public final class JavaPeerTest {
  static {
    System.loadLibrary("actions_proto_java_peer");
  }

  static native byte[] reserialize(String messageName, byte[] bytes);

  static native int unknownFieldCount(String messageName, byte[] bytes);

  static native byte[] callContactAction();

  static native byte[] buildingResult(int code);

  static native byte[] resultWithUnknowns();

  static native byte[] decisionLogSet();

  private static final String CONFIG = "quality.actions.offline.SemanticSorbeltConfig";
  private static final String DATA = "quality.actions.offline.OfflineActionData";
  private static final String HYPOTHESIS = "speech.sorbelt.HypothesisResult";
  private static final String PARAMS = "quality.actions.offline.OfflineActionConverterParams";

  private static ExtensionRegistry registry;

  public static void main(String[] args) throws Exception {
    registry = SchemaRegistry.of(args[0]);
    messagesCrossToCppAndBack();
    buildingResultsCarryTheActionForOkAndRepromptOnly();
    hypothesisWithoutActionNameFailsOnBothSides();
    unknownFieldsAndValuesCrossBothWays();
    decisionLogsCrossBothWaysUnchanged();
  }

  /** Registers the extensions of every generated schema class in the jar. */
  static ActionV2 fixture() throws InvalidProtocolBufferException {
    return ActionV2.parseFrom(callContactAction(), registry);
  }

  static OfflineActionConverterParams params() throws InvalidProtocolBufferException {
    return OfflineActionConverterParams.newBuilder()
        .setRawSearchQuery("call mum on her mobile")
        .setLanguageCode("en")
        .setCountryCode("US")
        .setCurrentTimeMs(1767000000000L)
        .setClientContext(ClientDiscourseContext.newBuilder().addActions(fixture()))
        .addDialogCoreHypothesis(hypothesis())
        .addOfflineSuppressedActionTypes(orvun.ActionV2OuterClass.ActionType.PHONE_CALL_CONTACT)
        .addOfflineSuppressedVoiceTips(3)
        .addOfflineSuppressedVoiceTips(-1)
        .setAndroidVersion(28)
        .build();
  }

  static HypothesisResult hypothesis() {
    return HypothesisResult.newBuilder()
        .setActionName("CallContact")
        .setScore(0.875f)
        .addActionArgument(ActionArgument.newBuilder().setName("contact").setValue("mum"))
        .build();
  }

  static void messagesCrossToCppAndBack() throws Exception {
    ActionV2 action = fixture();
    Expect.isTrue(action.getUnknownFields().asMap().isEmpty(), "fixture extensions are typed in Java");
    Expect.isTrue(!ActionV2.parseFrom(callContactAction()).getUnknownFields().asMap().isEmpty(),
                  "without the registry the fixture's extensions are unknown");

    SemanticSorbeltConfig config = SemanticSorbeltConfig.newBuilder()
        .addSemantics(GeneralizedSemantics.newBuilder()
            .setAction("CallContact")
            .addGeneralizedDataTree(ProgramTree.newBuilder().setValue("call")
                .addChild(ProgramTree.newBuilder().setValue("$contact")))
            .addContextFeature(ContextFeature.newBuilder().setName("dialog")
                .setType(ContextFeature.Type.DIALOG_SENSITIVITY)))
        .build();
    OfflineActionData data = OfflineActionData.newBuilder()
        .setHelpActionData(HelpAction.newBuilder().setIsImplicit(true))
        .setThirdPartyChatAppWhitelist(ThirdPartyChatAppWhitelist.newBuilder()
            .addThirdPartyChatApp(ThirdPartyChatAppConfig.newBuilder().setPkg("com.example.chat")))
        .build();
    Message[] messages = {config, data, hypothesis(), params()};
    String[] names = {CONFIG, DATA, HYPOTHESIS, PARAMS};
    for (int i = 0; i < messages.length; ++i) {
      byte[] sent = messages[i].toByteArray();
      Expect.equal(0, unknownFieldCount(names[i], sent), names[i] + " is typed in C++");
      byte[] back = reserialize(names[i], sent);
      Expect.isTrue(back != null, names[i] + " parses in C++");
      Message reread = messages[i].getParserForType().parseFrom(back, registry);
      Expect.equal(messages[i], reread, names[i] + " comes back equal");
    }
  }

  static void buildingResultsCarryTheActionForOkAndRepromptOnly() throws Exception {
    OfflineActionErrorCode[] codes = {OfflineActionErrorCode.OK,
        OfflineActionErrorCode.FORCE_REPROMPT, OfflineActionErrorCode.ACTION_BUILDER_FAILED};
    for (OfflineActionErrorCode code : codes) {
      OfflineActionBuildingResult result =
          OfflineActionBuildingResult.parseFrom(buildingResult(code.getNumber()), registry);
      Expect.isTrue(result.hasErrorCode(), code + ": error code present");
      Expect.equal(code, result.getErrorCode(), code + ": error code");
      boolean carriesAction = code.getNumber() <= 1;
      Expect.equal(carriesAction, result.hasActionV2(), code + ": action present");
      if (!carriesAction) continue;
      ActionV2 action = result.getActionV2();
      Expect.isTrue(action.hasExtension(StringFactoryExtension.stringFactoryActionInput),
                    code + ": the action carries its string-factory input");
      StringFactoryInput input =
          action.getExtension(StringFactoryExtension.stringFactoryActionInput);
      Expect.equal(ResourceSetKey.Key.ACTION_CONFIRM, input.getResourceSetKey().getKey(),
                   code + ": resource set key");
      Expect.equal("mum", input.getParametersOrThrow("contact").getStringValue(),
                   code + ": parameter");
      Expect.isTrue(input.getUnknownFields().asMap().isEmpty(),
                    code + ": the input action (109594883 on the input) is typed in Java");
      Expect.equal(fixture().toBuilder()
                       .setExtension(StringFactoryExtension.stringFactoryActionInput,
                                     stringFactoryInput())
                       .build(),
                   action, code + ": action");
    }
  }

  static StringFactoryInput stringFactoryInput() {
    return StringFactoryInput.newBuilder()
        .setResourceSetKey(ResourceSetKey.newBuilder().setKey(ResourceSetKey.Key.ACTION_CONFIRM))
        .putParameters("contact", StringFactoryInput.Parameter.newBuilder()
            .setStringValue("mum").build())
        .setExtension(StringFactoryInputAction.actionInput, StringFactoryInputAction.newBuilder()
            .addOperation(StringFactoryInputAction.Operation.CLEAR_ALL_VOCAL_PROMPTS).build())
        .build();
  }

  /** The log message set C++ builds, as Java builds it. */
  static MessageSet decisionLogs() {
    ActionDecisionInfo decision = ActionDecisionInfo.newBuilder()
        .setIsContextualActionTriggered(true)
        .setParsedActionType(ActionType.PHONE_CALL_CONTACT)
        .addSuppressionInfo(ActionSuppressionInfo.newBuilder()
            .setActionType(ActionType.PHONE_CALL_CONTACT)
            .setReason(ActionSuppressionInfo.SuppressionReason.AT_HOME_MODE))
        .setCommunicationTriggeringInfo(CommunicationTriggeringInfo.newBuilder()
            .setRandomizedTtsSeed(-7))
        .build();
    return MessageSet.newBuilder()
        .setExtension(ActionDecisionInfo.messageSetExtension, decision)
        .setExtension(CommunicationTriggeringInfo.messageSetExtension,
                      CommunicationTriggeringInfo.newBuilder().setIsAudioMessaging(true).build())
        .build();
  }

  static void decisionLogsCrossBothWaysUnchanged() throws Exception {
    final String name = "proto2.bridge.MessageSet";
    // C++ to Java: both records under their type ids, nothing left unknown.
    byte[] built = decisionLogSet();
    MessageSet fromCpp = MessageSet.parseFrom(built, registry);
    Expect.isTrue(fromCpp.getUnknownFields().asMap().isEmpty(), "both records typed in Java");
    Expect.equal(decisionLogs(), fromCpp, "Java reads the records C++ wrote");
    Expect.isTrue(fromCpp.getExtension(ActionDecisionInfo.messageSetExtension)
                      .getCommunicationTriggeringInfo().getRandomizedTtsSeed() == -7,
                  "a negative seed crosses");
    Expect.isTrue(Arrays.equals(built, fromCpp.toByteArray()), "Java writes C++'s bytes again");
    // Java to C++: the same set, typed in C++ and written back byte for byte.
    byte[] sent = decisionLogs().toByteArray();
    Expect.isTrue(Arrays.equals(built, sent), "both sides write the same items");
    Expect.equal(0, unknownFieldCount(name, sent), "both records typed in C++");
    Expect.isTrue(Arrays.equals(sent, reserialize(name, sent)), "C++ sends Java's set back");
    // Without the registry Java keeps the items as unknown data and writes them back.
    MessageSet untyped = MessageSet.parseFrom(sent);
    Expect.isTrue(!untyped.hasExtension(ActionDecisionInfo.messageSetExtension),
                  "without the registry the record is no extension");
    Expect.isTrue(Arrays.equals(sent, untyped.toByteArray()), "unknown items written back");
  }

  static void hypothesisWithoutActionNameFailsOnBothSides() throws Exception {
    byte[] partial = HypothesisResult.newBuilder().setScore(0.5f).buildPartial().toByteArray();
    boolean javaFailed = false;
    try {
      HypothesisResult.parseFrom(partial, registry);
    } catch (InvalidProtocolBufferException expected) {
      javaFailed = true;
    }
    Expect.isTrue(javaFailed, "Java refuses a hypothesis without its action name");
    Expect.isTrue(reserialize(HYPOTHESIS, partial) == null,
                  "C++ refuses a hypothesis without its action name");
    byte[] request = OfflineActionConverterParams.newBuilder()
        .addDialogCoreHypothesis(HypothesisResult.newBuilder().setScore(0.5f).buildPartial())
        .buildPartial().toByteArray();
    Expect.isTrue(reserialize(PARAMS, request) == null, "C++ refuses the whole request");
  }

  static void unknownFieldsAndValuesCrossBothWays() throws Exception {
    // Java to C++: field 900 and the undeclared code 777 under field 2.
    UnknownFieldSet unknown = UnknownFieldSet.newBuilder()
        .addField(2, UnknownFieldSet.Field.newBuilder().addVarint(777).build())
        .addField(900, UnknownFieldSet.Field.newBuilder()
            .addLengthDelimited(ByteString.copyFromUtf8("kept")).build())
        .build();
    byte[] sent = OfflineActionBuildingResult.newBuilder().setUnknownFields(unknown).build()
        .toByteArray();
    Expect.equal(2, unknownFieldCount("quality.actions.offline.OfflineActionBuildingResult", sent),
                 "C++ keeps both unknown");
    byte[] back = reserialize("quality.actions.offline.OfflineActionBuildingResult", sent);
    Expect.isTrue(Arrays.equals(sent, back), "C++ sends Java's unknowns back unchanged");

    // C++ to Java: the same shape built by C++, with 900 a varint.
    byte[] built = resultWithUnknowns();
    OfflineActionBuildingResult result = OfflineActionBuildingResult.parseFrom(built, registry);
    Expect.isTrue(!result.hasErrorCode(), "an undeclared code is not a known code");
    Expect.equal(Arrays.asList(777L), result.getUnknownFields().getField(2).getVarintList(),
                 "undeclared code kept under its number");
    Expect.equal(Arrays.asList(7L), result.getUnknownFields().getField(900).getVarintList(),
                 "unknown field kept");
    Expect.isTrue(Arrays.equals(built, result.toByteArray()), "Java sends C++'s unknowns back");
  }

  private JavaPeerTest() {}
}

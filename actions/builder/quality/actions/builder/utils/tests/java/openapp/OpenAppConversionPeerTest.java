package openapp;

import actionsproto.SchemaRegistry;
import com.google.protobuf.ExtensionRegistry;
import com.google.protobuf.Message;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import nativetest.Expect;
import orvun.ActionV2OuterClass.ActionV2;
import orvun.ModularActionOuterClass.ModularAction;
import orvun.ModularActionOuterClass.UserIntent;

/**
 * Java reads back the open-app action that the mutator's slot 10 converts and the message
 * map localizes, in each of the five locales: every extension is typed (no unknown field
 * anywhere), no "_l10n" reference is left, and the card title differs per locale.
 * Argument: the jar of the schemas' Java classes.
 */
public final class OpenAppConversionPeerTest {
  static {
    System.loadLibrary("actions_open_app_conversion_java_peer");
  }

  static native byte[] convertedAction(String locale);

  public static void main(String[] args) throws Exception {
    ExtensionRegistry registry = SchemaRegistry.of(args[0]);
    Set<String> titles = new HashSet<>();
    for (String locale : new String[] {"de-DE", "en-US", "es-ES", "fr-FR", "it-IT"}) {
      byte[] bytes = convertedAction(locale);
      Expect.isTrue(bytes != null, "converted action for " + locale);
      ActionV2 action = ActionV2.parseFrom(bytes, registry);
      Expect.isTrue(action.hasExtension(ModularAction.modularAction), "modular action " + locale);
      ModularAction modular = action.getExtension(ModularAction.modularAction);
      Expect.equal(7352L, modular.getVeUiType(), "modular ve_ui_type " + locale);
      UserIntent intent = modular.getUserIntent(0);
      Expect.isTrue(!intent.getTitle().getStringValue().isEmpty(), "localized title " + locale);
      titles.add(intent.getTitle().getStringValue());
      checkTyped(action, locale);
      Expect.bytesEqual(bytes, action.toByteArray(), "Java writes the same bytes " + locale);
    }
    Expect.equal(5L, (long) titles.size(), "one card title per locale");
    System.out.println("1 passed, 0 failed");
  }

  // No unknown field and no set "_l10n" field anywhere in the tree.
  static void checkTyped(Message message, String where) {
    Expect.equal(0L, (long) message.getUnknownFields().asMap().size(),
        "unknown fields in " + message.getDescriptorForType().getFullName() + " " + where);
    for (Map.Entry<com.google.protobuf.Descriptors.FieldDescriptor, Object> field :
        message.getAllFields().entrySet()) {
      Expect.isTrue(!field.getKey().getName().endsWith("_l10n"),
          "reference left: " + field.getKey().getFullName() + " " + where);
      if (field.getKey().getJavaType()
          != com.google.protobuf.Descriptors.FieldDescriptor.JavaType.MESSAGE) {
        continue;
      }
      if (field.getKey().isRepeated()) {
        for (Object item : (List<?>) field.getValue()) checkTyped((Message) item, where);
      } else {
        checkTyped((Message) field.getValue(), where);
      }
    }
  }

  private OpenAppConversionPeerTest() {}
}

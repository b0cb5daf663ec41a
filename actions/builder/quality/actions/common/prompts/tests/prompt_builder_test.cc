/*
 * Checks PromptBuilder by writing through it and reading the wrapped messages directly. One test
 * starts from a StringFactoryInput and uses each kind of setter; the other starts from an ActionV2
 * and follows the nested extensions. Since the builder stores pointers, the messages are declared
 * first and outlive it.
 */
#include "actions/builder/quality/actions/common/prompts/prompt_builder.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

TEST(PromptBuilderTest, FillsTheInputAndItsExtension) {
  orvun::StringFactoryInput input;
  PromptBuilder builder(&input);
  // Checked before any setter runs, so the constructor alone must have created the extension.
  ASSERT_TRUE(input.HasExtension(orvun::StringFactoryInputAction::action_input));
  // Names are repeated on purpose: "name" is set twice to show replacement, "list" is filled twice
  // to show appending, and "empty" gets no values.
  builder.SetKey(orvun::ResourceSetKey::ACTION_BAILOUT)
      .SetNumberOfAttempts(2)
      .SetMinimumNumberOfItems(3)
      .AddPrefixTtsKey("prefix")
      .AddCondition("first")
      .AddCondition("second")
      .SetParameter("name", "Ana")
      .SetParameter("name", "Bo")
      .AddParameterListValues("list", {"a", "b"})
      .AddParameterListValues("list", {"c"})
      .AddParameterListValues("empty", {})
      .SetParameterArgumentId("argument", 7)
      .AddOperation(orvun::StringFactoryInputAction::CLEAR_ALL_PROMPTS);
  // These calls stand apart from the chain because the setters return void and the accessors
  // return message pointers.
  builder.SetAlternativeNumber(4);
  builder.SetServerPromptPosition(orvun::StringFactoryInputAction::TOP);
  builder.SetShouldAlwaysPrompt(true);
  builder.mutable_dialog_turn_intent()->set_reprompt_count(1);
  // The returned pointer is ignored; the lookup by itself must add the entry.
  builder.mutable_dynamic_resource_set("dynamic");

  EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_BAILOUT);
  EXPECT_EQ(input.resource_set_key().number_of_attempts(), 2);
  EXPECT_EQ(input.resource_set_key().minimum_number_of_items(), 3);
  EXPECT_EQ(input.alternative_number(), 4);
  EXPECT_EQ(input.prefix_tts_key_size(), 1);
  // Fatal, because the next line reads index 1, which must exist.
  ASSERT_EQ(input.condition_size(), 2);
  EXPECT_EQ(input.condition(1), "second");
  EXPECT_EQ(input.parameters().at("name").string_value(), "Bo");
  ASSERT_EQ(input.parameters().at("list").list_string_value_size(), 3);
  EXPECT_EQ(input.parameters().at("list").list_string_value(2), "c");
  // An empty value list must not leave an entry behind.
  EXPECT_EQ(input.parameters().count("empty"), 0u);
  EXPECT_EQ(input.parameters().at("argument").argument_id_value(), 7);
  const auto& extension = input.GetExtension(orvun::StringFactoryInputAction::action_input);
  ASSERT_EQ(extension.operation_size(), 1);
  EXPECT_EQ(extension.server_prompt_position(), orvun::StringFactoryInputAction::TOP);
  EXPECT_TRUE(extension.should_always_prompt());
  EXPECT_EQ(extension.dialog_turn_intent().reprompt_count(), 1);
  EXPECT_EQ(extension.dynamic_resource_set().count("dynamic"), 1u);
  EXPECT_TRUE(HasResourceSetKey(builder));
  EXPECT_EQ(GetResourceSetKey(builder), orvun::ResourceSetKey::ACTION_BAILOUT);
}

TEST(PromptBuilderTest, OnAnActionCreatesBothExtensions) {
  orvun::ActionV2 action;
  PromptBuilder builder(&action);
  // Construction creates the extensions but sets no key, so the key reads as 0, the value of
  // UNSPECIFIED.
  EXPECT_FALSE(HasResourceSetKey(builder));
  EXPECT_EQ(GetResourceSetKey(builder), 0);
  ASSERT_TRUE(action.HasExtension(orvun::StringFactoryExtension::string_factory_action_input));
  EXPECT_TRUE(action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                  .HasExtension(orvun::StringFactoryInputAction::action_input));
  // Read back through the action, which shows that the builder writes into the action's own
  // extension and not into a copy.
  builder.SetKey(orvun::ResourceSetKey::ACTION_CANCELED);
  EXPECT_EQ(action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                .resource_set_key()
                .key(),
            orvun::ResourceSetKey::ACTION_CANCELED);
  // A position outside the enum is ignored rather than stored.
  builder.SetServerPromptPosition(99);
  // Presence is tested rather than the value, since an unset field would still return its default.
  EXPECT_FALSE(builder.action_input().has_server_prompt_position());
}

}  // namespace
}  // namespace actions
}  // namespace quality

package offact;

import com.google.protobuf.TextFormat;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import nativetest.Expect;
import quality.actions.builder_testing.OffactScenarioProto.Scenario;
import quality.actions.builder_testing.OffactScenarioProto.ScenarioFile;
import quality.actions.builder_testing.OffactScenarioProto.ScenarioTurn;

/**
 * Reads a scenario file the C++ tests read, with the Java classes of the scenario format:
 * every scenario has a name and turns, every turn a hypothesis, and the client's look-up
 * fields come through. Arguments: the contact dialogs' scenario file.
 */
public final class ScenarioFiles {
  public static void main(String[] args) throws Exception {
    String text = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8);
    ScenarioFile.Builder file = ScenarioFile.newBuilder();
    TextFormat.merge(text, file);
    List<String> names = new ArrayList<>();
    for (Scenario scenario : file.getScenarioList()) {
      Expect.isTrue(!scenario.getName().isEmpty(), "a named scenario");
      Expect.isTrue(scenario.getTurnCount() > 0, scenario.getName() + ": turns");
      for (ScenarioTurn turn : scenario.getTurnList()) {
        Expect.isTrue(!turn.getHypothesis().getActionName().isEmpty(), scenario.getName() + ": a hypothesis");
      }
      names.add(scenario.getName());
    }
    Expect.equal(Arrays.asList("john, then the second one, then work", "a relationship is confirmed",
            "a dynamic default is confirmed", "an answer that matches nothing, then a name, then a type"),
        names, "the contact dialogs");
    ScenarioTurn offered = file.getScenario(2).getTurn(1);
    Expect.equal(Arrays.asList("john-smith", "john-doe"), offered.getClientEntryIdList(), "client entries");
    Expect.equal(Arrays.asList("john-smith", "john-doe"), offered.getDynamicDefaultEntryIdList(),
        "dynamic-default entries");
    Expect.equal(1, offered.getDynamicDefaultIndex(), "dynamic-default index");
    Expect.equal("John", offered.getDynamicDefaultLookupName(), "look-up name");
    Expect.equal(-1, file.getScenario(0).getTurn(0).getDynamicDefaultIndex(), "no default unless named");
    System.out.println("scenario files passed");
  }
}

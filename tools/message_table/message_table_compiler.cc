// message_table_compiler: turns the reviewed per-locale text tables of the message map
// into constant C++ arrays, and refuses tables that would ship a wrong text.
//
//   message_table_compiler --keys=FILE --placeholders=FILE --same_texts=FILE --out=FILE
//                          LOCALE=TABLE...
//
// The first LOCALE=TABLE pair must be en-US; the others follow in the order in which the
// message map compares a requested locale with them. Names resolve through the descriptor
// of orvun.LocalizableMessage.Id, so a row always carries the number of the enum value it
// names. The program exits 1 with one line per fault when
//   - a row is missing or extra against the key list, or names no enum value;
//   - an id in the placeholder table is not written with exactly "%1$s" to "%n$s";
//   - the texts of one id hold different placeholder sets in two locales;
//   - a text is not valid UTF-8, or holds a '%' that starts no placeholder;
//   - a text outside en-US equals the en-US text without its name on the reviewed list.
//
// Table format (UTF-8, '#' starts a comment line): NAME TAB ORIGIN TAB TEXT, where NAME is a
// LocalizableMessage.Id name or "tc:" and a translation-console message id, ORIGIN is
// "fixed" (a text the product fixes, checked against an independent transcription) or
// "ours", and TEXT writes a line feed as "\n" and a backslash as "\\".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace {

struct Row {
  int id = 0;
  std::string name;
  bool fixed = false;
  std::string text;
  int line = 0;
};

struct LocaleTable {
  std::string locale;
  std::string path;
  std::vector<Row> localizable;
  std::vector<Row> console;
};

std::vector<std::string> faults;

void Fault(const std::string& text) { faults.push_back(text); }

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "message_table_compiler: cannot read " << path << "\n";
    exit(1);
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool IsContent(const std::string& line) { return !line.empty() && line[0] != '#'; }

bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The placeholder numbers of a text ("%2$s" gives 2); false on a '%' that starts none.
bool Placeholders(const std::string& text, std::set<int>* numbers) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '$' &&
        text[i + 3] == 's') {
      numbers->insert(text[i + 1] - '0');
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

bool Unescape(const std::string& written, std::string* text) {
  text->clear();
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '\\') {
      text->push_back(written[i]);
      continue;
    }
    if (i + 1 == written.size()) return false;
    const char next = written[++i];
    if (next == 'n') {
      text->push_back('\n');
    } else if (next == '\\') {
      text->push_back('\\');
    } else {
      return false;
    }
  }
  return true;
}

// The enum value a key of the list names: the key itself or the key read with the word
// changes between the list's spelling and the enum's. Exactly one must exist.
int ResolveKey(const google::protobuf::EnumDescriptor* ids, const std::string& key,
               std::string* enum_name) {
  static const std::pair<const char*, const char*> kWordChanges[] = {
      {"_VOG", "_SARNITH"}, {"_TAZU", "_SARNITH"}, {"NOW_", "VORLA_"},
      {"ZARNEX_PLUS", "TRIMBEL"}};
  std::set<std::string> spellings = {key};
  for (const auto& change : kWordChanges) {
    std::set<std::string> more;
    for (const std::string& spelling : spellings) {
      std::string changed = spelling;
      for (size_t at = changed.find(change.first); at != std::string::npos;
           at = changed.find(change.first, at + strlen(change.second))) {
        changed.replace(at, strlen(change.first), change.second);
      }
      more.insert(changed);
    }
    spellings.insert(more.begin(), more.end());
  }
  int found = 0;
  int number = -1;
  for (const std::string& spelling : spellings) {
    if (const auto* value = ids->FindValueByName(spelling)) {
      ++found;
      number = value->number();
      *enum_name = spelling;
    }
  }
  return found == 1 ? number : -1;
}

LocaleTable ReadTable(const std::string& locale, const std::string& path,
                      const google::protobuf::EnumDescriptor* ids) {
  LocaleTable table{locale, path, {}, {}};
  const std::vector<std::string> lines = ReadLines(path);
  for (size_t n = 0; n < lines.size(); ++n) {
    if (!IsContent(lines[n])) continue;
    const std::string where = path + ":" + std::to_string(n + 1) + ": ";
    const size_t tab1 = lines[n].find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : lines[n].find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      Fault(where + "expected NAME TAB ORIGIN TAB TEXT");
      continue;
    }
    Row row;
    row.line = static_cast<int>(n + 1);
    row.name = lines[n].substr(0, tab1);
    const std::string origin = lines[n].substr(tab1 + 1, tab2 - tab1 - 1);
    if (origin != "fixed" && origin != "ours") Fault(where + "origin is not fixed or ours");
    row.fixed = origin == "fixed";
    if (!Unescape(lines[n].substr(tab2 + 1), &row.text)) Fault(where + "bad escape");
    if (!ValidUtf8(row.text)) Fault(where + "text is not valid UTF-8");
    std::set<int> numbers;
    if (!Placeholders(row.text, &numbers)) Fault(where + "'%' starts no placeholder");
    if (row.name.rfind("tc:", 0) == 0) {
      row.id = atoi(row.name.c_str() + 3);
      if (row.id <= 0 || std::to_string(row.id) != row.name.substr(3)) {
        Fault(where + "bad translation-console id");
      }
      table.console.push_back(row);
      continue;
    }
    const auto* value = ids->FindValueByName(row.name);
    if (value == nullptr) {
      Fault(where + row.name + " names no LocalizableMessage.Id value");
      continue;
    }
    row.id = value->number();
    table.localizable.push_back(row);
  }
  return table;
}

// Expected ids of one locale: all keys, less those marked for en-US only elsewhere.
void CheckRows(const LocaleTable& table, const std::vector<Row>& rows,
               const std::map<int, bool>& expected, const char* what) {
  std::map<int, const Row*> seen;
  for (const Row& row : rows) {
    if (!seen.emplace(row.id, &row).second) {
      Fault(table.path + ":" + std::to_string(row.line) + ": " + what + " " + row.name +
            " appears twice");
    }
  }
  const bool english = table.locale == "en-US";
  for (const auto& [id, en_only] : expected) {
    const bool wanted = english || !en_only;
    const bool present = seen.count(id) != 0;
    if (wanted && !present) {
      Fault(table.path + ": " + what + " id " + std::to_string(id) + " has no row");
    }
    if (!wanted && present) {
      Fault(table.path + ": " + what + " id " + std::to_string(id) + " belongs to en-US only");
    }
  }
  for (const auto& [id, row] : seen) {
    if (expected.count(id) == 0) {
      Fault(table.path + ":" + std::to_string(row->line) + ": " + what + " " + row->name +
            " is not in the key list");
    }
  }
}

std::string CString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u >= 0x7F) {
      // Octal escapes keep the bytes exact and never run into a following hex digit.
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\%03o", u);
      out += escaped;
    } else if (c == '?') {
      out += "\\?";  // no trigraphs
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Identifier(const std::string& locale) {
  std::string out;
  for (const char c : locale) out += (c == '-') ? '_' : c;
  return out;
}

void WriteRows(std::ostream& out, const std::string& name, const std::vector<Row>& rows) {
  out << "const MessageText " << name << "[] = {\n";
  for (const Row& row : rows) out << "    {" << row.id << ", " << CString(row.text) << "},\n";
  out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string keys_path, placeholders_path, same_texts_path, out_path;
  std::vector<std::pair<std::string, std::string>> locales;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const size_t n = strlen(flag);
      return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--keys=")) {
      keys_path = v;
    } else if (const char* v = value("--placeholders=")) {
      placeholders_path = v;
    } else if (const char* v = value("--same_texts=")) {
      same_texts_path = v;
    } else if (const char* v = value("--out=")) {
      out_path = v;
    } else if (arg.find('=') != std::string::npos && arg[0] != '-') {
      locales.emplace_back(arg.substr(0, arg.find('=')), arg.substr(arg.find('=') + 1));
    } else {
      std::cerr << "message_table_compiler: unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (keys_path.empty() || placeholders_path.empty() || same_texts_path.empty() ||
      out_path.empty() || locales.empty() || locales[0].first != "en-US") {
    std::cerr << "usage: message_table_compiler --keys=F --placeholders=F --same_texts=F "
                 "--out=F en-US=TABLE [LOCALE=TABLE...]\n";
    return 2;
  }
  const google::protobuf::EnumDescriptor* ids = orvun::LocalizableMessage::Id_descriptor();

  // Key list: "NAME" or "NAME en-US-only", and "tc:ID" or "tc:ID en-US-only".
  std::map<int, bool> expected_localizable, expected_console;
  for (const std::string& line : ReadLines(keys_path)) {
    if (!IsContent(line)) continue;
    std::istringstream words(line);
    std::string key, mark;
    words >> key >> mark;
    const bool en_only = mark == "en-US-only";
    if (key.rfind("tc:", 0) == 0) {
      expected_console[atoi(key.c_str() + 3)] = en_only;
      continue;
    }
    std::string enum_name;
    const int number = ResolveKey(ids, key, &enum_name);
    if (number < 0) {
      Fault(keys_path + ": key " + key + " does not name exactly one enum value");
      continue;
    }
    if (!expected_localizable.emplace(number, en_only).second) {
      Fault(keys_path + ": key " + key + " names an id another key names");
    }
  }

  // Placeholder table: "ENUM_NAME COUNT".
  std::map<int, int> placeholder_counts;
  for (const std::string& line : ReadLines(placeholders_path)) {
    if (!IsContent(line)) continue;
    std::istringstream words(line);
    std::string name;
    int count = 0;
    words >> name >> count;
    const auto* value = ids->FindValueByName(name);
    if (value == nullptr || count <= 0) {
      Fault(placeholders_path + ": bad line " + line);
      continue;
    }
    placeholder_counts[value->number()] = count;
  }

  // Reviewed repeats of the en-US text: "NAME" for every locale, "NAME LOCALE..." for some.
  std::map<int, std::set<std::string>> same_texts;
  for (const std::string& line : ReadLines(same_texts_path)) {
    if (!IsContent(line)) continue;
    std::istringstream words(line);
    std::string name, locale;
    words >> name;
    const auto* value = ids->FindValueByName(name);
    if (value == nullptr) {
      Fault(same_texts_path + ": " + name + " names no enum value");
      continue;
    }
    std::set<std::string>& locales_of = same_texts[value->number()];
    while (words >> locale) locales_of.insert(locale);
  }

  std::vector<LocaleTable> tables;
  for (const auto& [locale, path] : locales) tables.push_back(ReadTable(locale, path, ids));

  std::map<int, std::set<int>> english_placeholders;
  std::map<int, std::string> english_texts;
  for (const LocaleTable& table : tables) {
    CheckRows(table, table.localizable, expected_localizable, "LocalizableMessage");
    CheckRows(table, table.console, expected_console, "translation-console");
    const bool english = table.locale == "en-US";
    for (const Row& row : table.localizable) {
      const std::string where = table.path + ":" + std::to_string(row.line) + ": " + row.name;
      std::set<int> numbers;
      Placeholders(row.text, &numbers);
      const auto count = placeholder_counts.find(row.id);
      if (count != placeholder_counts.end()) {
        std::set<int> wanted;
        for (int k = 1; k <= count->second; ++k) wanted.insert(k);
        if (numbers != wanted) {
          Fault(where + " must use exactly %1$s to %" + std::to_string(count->second) + "$s");
        }
      }
      if (english) {
        english_placeholders[row.id] = numbers;
        english_texts[row.id] = row.text;
        continue;
      }
      const auto theirs = english_placeholders.find(row.id);
      if (theirs != english_placeholders.end() && theirs->second != numbers) {
        Fault(where + " holds other placeholders than its en-US text");
      }
      const auto english_text = english_texts.find(row.id);
      const auto reviewed = same_texts.find(row.id);
      const bool may_repeat = reviewed != same_texts.end() &&
                              (reviewed->second.empty() || reviewed->second.count(table.locale));
      if (english_text != english_texts.end() && english_text->second == row.text &&
          !may_repeat) {
        Fault(where + " repeats the en-US text without being on the reviewed list");
      }
    }
  }

  if (!faults.empty()) {
    for (const std::string& fault : faults) std::cerr << "message_table_compiler: " << fault << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by tools/message_table/message_table_compiler from the reviewed tables\n"
         "// in actions/i18n/message_map/texts/. Do not edit.\n"
         "#include \"actions/i18n/message_map/message_table.h\"\n\n"
         "namespace quality {\nnamespace actions {\nnamespace offline {\nnamespace {\n\n";
  for (const LocaleTable& table : tables) {
    WriteRows(out, "k" + Identifier(table.locale) + "Localizable", table.localizable);
    WriteRows(out, "k" + Identifier(table.locale) + "Console", table.console);
  }
  out << "// In the order in which a requested locale is compared; en-US, the fallback, last.\n"
         "const LocaleTexts kLocaleTextSets[] = {\n";
  std::vector<const LocaleTable*> order;
  for (size_t i = 1; i < tables.size(); ++i) order.push_back(&tables[i]);
  order.push_back(&tables[0]);
  for (const LocaleTable* table : order) {
    const std::string id = Identifier(table->locale);
    out << "    {\"" << table->locale << "\", k" << id << "Localizable, " << table->localizable.size()
        << ", k" << id << "Console, " << table->console.size() << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "absl::Span<const LocaleTexts> LocaleTextSets() { return kLocaleTextSets; }\n\n"
         "}  // namespace offline\n}  // namespace actions\n}  // namespace quality\n";
  std::ofstream file(out_path, std::ios::binary);
  file << out.str();
  if (!file) {
    std::cerr << "message_table_compiler: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

#include "actions/verticals/testing/address_book.h"

#include <fstream>
#include <set>
#include <sstream>

#include "actions/builder/testing/text_proto.h"

namespace actions_verticals_testing {

std::string AddressBookPath() { return ACTIONS_VERTICALS_TESTING_DATA "/address_book.textproto"; }

util::StatusOr<orvun::ContactReference> LoadAddressBook(const std::string& path) {
  std::ifstream file(path);
  if (!file) return util::NotFoundError("Cannot read the address book " + path);
  std::stringstream text;
  text << file.rdbuf();
  orvun::ContactReference book;
  std::string errors;
  if (!actions_testing::ParseTextFormat(text.str(), &book, &errors)) {
    return util::InternalError("Malformed address book " + path + ": " + errors);
  }
  std::set<std::string> ids;
  for (const orvun::ContactInformation& entry : book.contact_information()) {
    if (entry.client_entity_id().empty()) {
      return util::InternalError("An address book entry has no client_entity_id: " +
                                 entry.display_name());
    }
    if (!ids.insert(entry.client_entity_id()).second) {
      return util::InternalError("Repeated client_entity_id " + entry.client_entity_id());
    }
  }
  return book;
}

util::StatusOr<std::vector<orvun::ContactInformation>> FindEntries(
    const orvun::ContactReference& book, const std::vector<std::string>& ids) {
  std::vector<orvun::ContactInformation> entries;
  for (const std::string& id : ids) {
    const orvun::ContactInformation* found = nullptr;
    for (const orvun::ContactInformation& entry : book.contact_information()) {
      if (entry.client_entity_id() == id) found = &entry;
    }
    if (found == nullptr) return util::NotFoundError("No address book entry " + id);
    entries.push_back(*found);
  }
  return entries;
}

}  // namespace actions_verticals_testing

// Test support of the action verticals: the test address book, a contact reference whose
// entries stand for what the client app's own contact look-up finds. Test code only, on
// the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_ADDRESS_BOOK_H_
#define ACTIONS_VERTICALS_TESTING_ADDRESS_BOOK_H_

#include <string>
#include <vector>

#include "actions/builder/util/task/statusor.h"
#include "quality/orvun/api/proto/contact.pb.h"

namespace actions_verticals_testing {

// The path of the address book's text form.
std::string AddressBookPath();

// Parses the address book; an unreadable or malformed file, or an entry without a
// client_entity_id or with a repeated one, is an error.
util::StatusOr<orvun::ContactReference> LoadAddressBook(const std::string& path);

// Copies of the entries named by `ids`, in the order of `ids`; an unknown id is an error.
util::StatusOr<std::vector<orvun::ContactInformation>> FindEntries(
    const orvun::ContactReference& book, const std::vector<std::string>& ids);

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_ADDRESS_BOOK_H_

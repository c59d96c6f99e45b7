// One field of a table a test makes: name, type letter, width, decimals.
#ifndef VPDIR_TESTS_SUPPORT_TABLE_FIELD_H_
#define VPDIR_TESTS_SUPPORT_TABLE_FIELD_H_

#include <string>

namespace vpdir::test_support {

struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 10;
  int decimals = 0;
};

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_TABLE_FIELD_H_

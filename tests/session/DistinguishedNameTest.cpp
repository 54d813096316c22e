/*
 * Table-driven checks of the distinguished-name parser, plus checks of the X509 names it builds.
 * Each row's text is normalized and compared with its canonical form, or with an empty string when
 * the row must be refused. Every canonical result must also normalize to itself. Further tests
 * check that the stored entries run from the least specific part of the text to the most specific.
 * They also check that names differing only in case or blanks compare equal.
 */
#include "session/DistinguishedName.h"

#include <gtest/gtest.h>

using session::DistinguishedName;

namespace {

struct NameCase {
  const char* text;
  const char* canonical;  // null: refused
};

// Accepted rows show that attribute names are lowercased, blanks around commas and '=' are
// dropped, and escaped commas, backslashes and non-ASCII values are kept. Refused rows cover empty
// text, an empty value, an empty part, an unknown attribute name, a three-letter c value, a ';'
// separator, an unknown escape, a tab and a trailing backslash.
const NameCase kCases[] = {
    {"cn=Alice Smith,o=Example", "cn=Alice Smith,o=Example"},
    {"CN=Server One, O=Example", "cn=Server One,o=Example"},
    {" cn = Bob , ou=Sales , o=Example , c=US ", "cn=Bob,ou=Sales,o=Example,c=US"},
    {"cn=Smith\\, Alice,o=Example", "cn=Smith\\, Alice,o=Example"},
    {"cn=J\\\\R,o=Ex", "cn=J\\\\R,o=Ex"},
    {"cn=Jörg Müller,o=Example", "cn=Jörg Müller,o=Example"},
    {"emailAddress=a@example.com,o=Example", "emailaddress=a@example.com,o=Example"},
    {"o=Example", "o=Example"},
    {"", nullptr},
    {"cn", nullptr},
    {"cn=,o=Example", nullptr},
    {"cn=Alice,,o=Example", nullptr},
    {"xx=Alice,o=Example", nullptr},
    {"cn=Alice,c=USA", nullptr},
    {"cn=Al,ice=x", nullptr},
    {"cn=A;B,o=Example", nullptr},
    {"cn=A\\q,o=Example", nullptr},
    {"cn=Tab\there,o=Example", nullptr},
    {"cn=trailing\\", nullptr},
};

TEST(DistinguishedNameTest, ParsesAndFormatsMostSpecificFirst) {
  for (const NameCase& row : kCases) {
    std::string canonical = DistinguishedName::Normalize(row.text);
    // Refusal is seen only as an empty result, so a refused row expects "".
    EXPECT_EQ(row.canonical == nullptr ? "" : row.canonical, canonical) << row.text;
    if (row.canonical != nullptr) {
      // Canonical text must be a fixed point, so normalizing twice never changes it.
      EXPECT_EQ(canonical, DistinguishedName::Normalize(canonical));
    }
  }
}

TEST(DistinguishedNameTest, StoresTheLeastSpecificPartFirst) {
  session::X509NamePtr name = DistinguishedName::Parse(std::string("cn=Alice,o=Example"));
  ASSERT_TRUE(name);
  ASSERT_EQ(2, X509_NAME_entry_count(name.get()));
  // Entry 0 is the organization, the text's last part, so storage reverses the written order.
  EXPECT_EQ(NID_organizationName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name.get(), 0))));
}

TEST(DistinguishedNameTest, NamesDifferingOnlyInCaseOrBlanksMatch) {
  session::X509NamePtr a = DistinguishedName::Parse(std::string("cn=Server One,o=Example"));
  // The double space and the upper case here must not affect the comparison with a.
  session::X509NamePtr b = DistinguishedName::Parse(std::string("CN=server  one, o=EXAMPLE"));
  session::X509NamePtr c = DistinguishedName::Parse(std::string("cn=Server Two,o=Example"));
  EXPECT_EQ(0, X509_NAME_cmp(a.get(), b.get()));
  EXPECT_NE(0, X509_NAME_cmp(a.get(), c.get()));
}

}  // namespace

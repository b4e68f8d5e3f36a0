// The word lists of the credential filter's rules (scrub.cpp), in one place, as the manual
// page's CREDENTIALS section lists them too.
#pragma once

#include <string_view>

namespace sentry {

// A name holds a secret when, lower case and without its '_', '-' and '.', it ends with one
// of these (DB_PASSWORD, PGPASSWORD, X-API-Key, client_secret, Set-Cookie)...
inline constexpr std::string_view kSecretNameEndings[] = {
    "password",  "passwd",     "passphrase", "pwd",  "secret",     "token",       "apikey", "accesskey",
    "secretkey", "privatekey", "accountkey", "auth", "credential", "credentials", "cookie", "authorization",
};
// ...or when its last part, after its last '_', '-' or '.', is one of these (DB_PASS).
inline constexpr std::string_view kSecretNameParts[] = {"pass"};

// Programs whose short options take a password, and those options. curl's take user:PASSWORD.
struct ShortPasswordOption {
  std::string_view programs[8];
  std::string_view option;
  bool attachedOnly;  // mysql -pX: a bare -p asks for the password and the next word is a database
  bool userColonPassword;
  std::string_view subcommand = {};  // docker login -p X, not docker run -p 8080:80
};
inline constexpr ShortPasswordOption kShortPasswordOptions[] = {
    {{"mysql", "mysqldump", "mysqladmin", "mysqlcheck", "mysqlimport", "mysqlshow", "mariadb", "mariadb-dump"},
     "-p",
     true,
     false},
    {{"sshpass"}, "-p", false, false},
    {{"docker", "podman"}, "-p", false, false, "login"},
    {{"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport"}, "-p", false, false},
    {{"redis-cli"}, "-a", false, false},
    {{"ldapsearch", "ldapmodify", "ldapadd", "ldapdelete", "ldapwhoami"}, "-w", false, false},
    {{"curl"}, "-u", false, true},
    {{"curl"}, "-U", false, true},
};
// Long options that take user:PASSWORD (curl --user, --proxy-user).
inline constexpr std::string_view kUserPasswordOptions[] = {"--user", "--proxy-user"};

// Tokens that say what they are by their first bytes, and the fewest bytes that follow.
struct VendorToken {
  std::string_view prefix;
  size_t minRest;
};
inline constexpr VendorToken kVendorTokens[] = {
    {"ghp_", 20},  {"gho_", 20},     {"ghs_", 20},     {"ghu_", 20},     {"ghr_", 20},     {"github_pat_", 20},
    {"xoxb-", 10}, {"xoxp-", 10},    {"xoxa-", 10},    {"xoxo-", 10},    {"xoxr-", 10},    {"xoxs-", 10},
    {"xapp-", 10}, {"sk_live_", 10}, {"rk_live_", 10}, {"sk_test_", 10}, {"rk_test_", 10}, {"AIza", 30},
};
// Cloud access key ids: one of these and 16 upper-case letters or digits.
inline constexpr std::string_view kAccessKeyIdPrefixes[] = {"AKIA", "ASIA", "ABIA", "ACCA"};

}  // namespace sentry

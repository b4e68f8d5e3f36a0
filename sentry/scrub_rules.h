// The word lists of the credential filter's rules (scrub.cpp), in one place, as the manual
// page's CREDENTIALS section lists them too.
#pragma once

#include <string_view>

namespace sentry {

// A name holds a secret when, lower case and without its '_', '-' and '.', it ends with one
// of these (DB_PASSWORD, PGPASSWORD, X-API-Key, client_secret, Set-Cookie, SECRET_KEY_BASE)...
inline constexpr std::string_view kSecretNameEndings[] = {
    "password",   "passwd",      "passphrase", "pwd",           "secret",     "token",
    "apikey",     "accesskey",   "secretkey",  "privatekey",    "accountkey", "auth",
    "credential", "credentials", "cookie",     "authorization", "keybase",    "secretstring",
};
// ...or when its last part, after its last '_', '-' or '.' or where a capital follows a small
// letter, is one of these (DB_PASS, LDAP_BIND_PW, APP_KEY, x-functions-key, subscriptionKey,
// sig of a signed URL)...
inline constexpr std::string_view kSecretNameParts[] = {"pass", "pw", "key", "sig"};
// ...or when it is written in capitals, as a variable of the environment, and ends with one of
// these (SSHPASS, MASTERKEY).
inline constexpr std::string_view kCapitalSecretNameEndings[] = {"PASS", "PW", "KEY"};
// A key that is one part alone (key: name), or whose part before says it is no secret, is none.
inline constexpr std::string_view kPublicKeyParts[] = {
    "public", "primary", "foreign", "sort",  "partition", "cache",  "unique", "idempotency",
    "hash",   "range",   "routing", "shard", "index",     "object", "lookup", "host",
};

// Values that say that there is no secret to hide, whatever their name (password: null,
// csrf_token: missing).
inline constexpr std::string_view kNoSecretWords[] = {
    "yes",       "no",      "ok",       "true",    "false",   "null",     "none",     "nil",
    "undefined", "missing", "empty",    "unset",   "invalid", "expired",  "required", "redacted",
    "hidden",    "masked",  "filtered", "omitted", "absent",  "optional", "disabled", "enabled",
};

// Programs whose short options take a password, and those options. curl's take user:PASSWORD.
struct ShortPasswordOption {
  std::string_view programs[13];
  std::string_view option;
  bool attachedOnly;  // mysql -pX: a bare -p asks for the password and the next word is a database
  bool userColonPassword;
  std::string_view subcommand = {};  // docker login -p X, not docker run -p 8080:80
};
inline constexpr ShortPasswordOption kShortPasswordOptions[] = {
    {{"mysql", "mysqldump", "mysqladmin", "mysqlcheck", "mysqlimport", "mysqlshow", "mysqlpump", "mariadb",
      "mariadb-dump", "mariadb-admin", "mariadb-check", "mariadb-import", "mariadb-show"},
     "-p",
     true,
     false},
    {{"sshpass"}, "-p", false, false},
    {{"docker", "podman"}, "-p", false, false, "login"},
    {{"az"}, "-p", false, false, "login"},
    {{"sqlcmd", "bcp", "ipmitool"}, "-P", false, false},
    {{"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport"}, "-p", false, false},
    {{"redis-cli"}, "-a", false, false},
    {{"ldapsearch", "ldapmodify", "ldapadd", "ldapdelete", "ldapwhoami"}, "-w", false, false},
    {{"curl"}, "-u", false, true},
    {{"curl"}, "-U", false, true},
};
// Long options that take user:PASSWORD (curl --user, --proxy-user).
inline constexpr std::string_view kUserPasswordOptions[] = {"--user", "--proxy-user"};

// Oracle's clients, whose first arguments may be USER/PASSWORD@DATABASE (sqlplus scott/x@db), and
// the words of a session that connect with one (connect scott/x@db).
inline constexpr std::string_view kUserSlashPasswordPrograms[] = {
    "sqlplus", "sqlldr", "exp", "imp", "expdp", "impdp", "rman", "dgmgrl", "sql", "connect", "conn", "CONNECT", "CONN",
};

// Calls that take a password as a positional argument, as a stack trace shows them
// (PDO->__construct('mysql:host=db', 'app', 'PASSWORD')): the end of the called name, and
// which argument, counted from 1.
struct PositionalPasswordCall {
  std::string_view name;
  int argument;
};
inline constexpr PositionalPasswordCall kPositionalPasswordCalls[] = {
    {"PDO->__construct", 3},
    {"new PDO", 3},
    {"mysqli->__construct", 3},
    {"mysqli_connect", 3},
    {"mysqli->real_connect", 3},
    {"mysqli_real_connect", 4},
    {"ldap_bind", 3},
    {"ftp_login", 3},
    {"ssh2_auth_password", 3},
    {"getConnection", 3},
};

// Tokens that say what they are by their first bytes, and the fewest bytes that follow (the
// prefixes of the common secret scanners' rules).
struct VendorToken {
  std::string_view prefix;
  size_t minRest;
  bool lettersAndDigits = false;  // npm_ and hf_ tokens, not npm_config_user_agent
};
inline constexpr VendorToken kVendorTokens[] = {
    {"ghp_", 20},      {"gho_", 20},       {"ghs_", 20},
    {"ghu_", 20},      {"ghr_", 20},       {"github_pat_", 20},
    {"glpat-", 20},    {"glptt-", 20},     {"gldt-", 20},
    {"glrt-", 20},     {"glsoat-", 20},    {"gloas-", 20},
    {"glcbt-", 20},    {"glimt-", 20},     {"glft-", 20},
    {"glagent-", 20},  {"GR1348941", 20},  {"xoxb-", 10},
    {"xoxp-", 10},     {"xoxa-", 10},      {"xoxo-", 10},
    {"xoxr-", 10},     {"xoxs-", 10},      {"xoxe-", 10},
    {"xoxe.", 10},     {"xapp-", 10},      {"sk_live_", 10},
    {"rk_live_", 10},  {"sk_test_", 10},   {"rk_test_", 10},
    {"whsec_", 20},    {"AIza", 30},       {"ya29.", 20},
    {"GOCSPX-", 20},   {"npm_", 30, true}, {"pypi-", 50},
    {"dckr_pat_", 20}, {"hvs.", 20},       {"hvb.", 20},
    {"dop_v1_", 40},   {"doo_v1_", 40},    {"dor_v1_", 40},
    {"shpat_", 20},    {"shpss_", 20},     {"shpca_", 20},
    {"shppa_", 20},    {"sntrys_", 20},    {"sntryu_", 20},
    {"glsa_", 20},     {"glc_", 20},       {"hf_", 30, true},
    {"sk-ant-", 20},   {"sk-proj-", 20},   {"SG.", 50},
    {"PMAK-", 40},     {"ATATT3", 40},     {"ATBB", 28},
    {"NRAK-", 20},     {"pul-", 40},       {"dp.pt.", 40},
    {"HRKU-", 30},     {"lin_api_", 30},   {"AGE-SECRET-KEY-1", 40},
};

// Addresses whose path after these is the secret itself: the chat services' incoming webhooks.
inline constexpr std::string_view kSecretPathUrls[] = {
    "hooks.slack.com/services/",   "hooks.slack.com/workflows/",   "hooks.slack.com/triggers/",
    "discord.com/api/webhooks/",   "discordapp.com/api/webhooks/", "webhook.office.com/webhookb2/",
    "outlook.office.com/webhook/",
};
// Cloud access key ids: one of these and 16 upper-case letters or digits.
inline constexpr std::string_view kAccessKeyIdPrefixes[] = {"AKIA", "ASIA", "ABIA", "ACCA"};

}  // namespace sentry

#include "sentry/scrub.h"

#include <gtest/gtest.h>

namespace sentry {
namespace {

constexpr char kDsnKey[] = "0123456789abcdef0123456789abcdef";
const std::string kKnown[] = {kDsnKey, "s3cr3t-dsn-part"};

struct Case {
  const char* name;
  std::string text;
  std::string want;
};

class ScrubTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScrubTableTest, FiltersExactlyTheSecrets) { EXPECT_EQ(Scrub(GetParam().text, kKnown), GetParam().want); }

std::string Name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kFiltered[] = {
    {"MysqlCommandAndError",
     "mysql --host=db.internal --user=shop --password=Sh0p!2024 shop\n"
     "ERROR 1045 (28000): Access denied for user 'shop'@'10.0.3.7' (using password: YES)\n",
     "mysql --host=db.internal --user=shop --password=[Filtered] shop\n"
     "ERROR 1045 (28000): Access denied for user 'shop'@'10.0.3.7' (using password: YES)\n"},
    {"MysqlUrl", "ERROR: cannot connect to mysql://shop:Sh0p!2024@db.internal:3306/shop: timeout",
     "ERROR: cannot connect to mysql://shop:[Filtered]@db.internal:3306/shop: timeout"},
    {"CurlHeaderInTheReportedCommand",
     R"(Command ["curl" "-sS" "-H" "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln" )"
     R"("https://api.example.com/v1/items"] returned non-zero code 22,)",
     R"(Command ["curl" "-sS" "-H" "Authorization: [Filtered]" "https://api.example.com/v1/items"] )"
     R"(returned non-zero code 22,)"},
    {"ReportedCommandLine", R"(Command ["mysql" "--password=ab\"cd" "-e" "SELECT 1"] returned non-zero code 1,)",
     R"(Command ["mysql" "--password=[Filtered]" "-e" "SELECT 1"] returned non-zero code 1,)"},
    {"CurlShellQuotedHeader", "curl -H 'Authorization: Basic dXNlcjpwYXNz' https://x.example/",
     "curl -H 'Authorization: [Filtered]' https://x.example/"},
    {"CurlVerboseHeaders",
     "> GET /v1/items HTTP/1.1\r\n> Host: api.example.com\r\n> authorization: Bearer abc.def.ghi\r\n"
     "> Proxy-Authorization: Basic Zm9vOmJhcg==\r\n> X-Auth-Token: 7f3e9a\r\n",
     "> GET /v1/items HTTP/1.1\r\n> Host: api.example.com\r\n> authorization: [Filtered]\r\n"
     "> Proxy-Authorization: [Filtered]\r\n> X-Auth-Token: [Filtered]\r\n"},
    {"PythonTraceback",
     "Traceback (most recent call last):\n"
     "  File \"/srv/app/sync.py\", line 12, in <module>\n"
     "    engine = create_engine(\"postgresql://sync:pG7%40x9z@db.internal:5432/app\")\n"
     "sqlalchemy.exc.OperationalError: connection to server at \"db.internal\" failed: "
     "FATAL:  password authentication failed for user \"sync\"\n"
     "requests.exceptions.HTTPError: 401 for url: https://api.example.com/v1?api_key=4f9c2b7e1d&page=2\n",
     "Traceback (most recent call last):\n"
     "  File \"/srv/app/sync.py\", line 12, in <module>\n"
     "    engine = create_engine(\"postgresql://sync:[Filtered]@db.internal:5432/app\")\n"
     "sqlalchemy.exc.OperationalError: connection to server at \"db.internal\" failed: "
     "FATAL:  password authentication failed for user \"sync\"\n"
     "requests.exceptions.HTTPError: 401 for url: https://api.example.com/v1?api_key=[Filtered]\n"},
    {"EnvDump",
     "APP_ENV=production\nDB_HOST=db.internal\nDB_PASSWORD=Sup3r-S3cret\n"
     "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n"
     "STRIPE_API_KEY=sk_live_51Hx\nGITHUB_TOKEN=ghp_16C7e42F292c6912E7710c838347Ae178B4a\n"
     "SESSION_SECRET=\"long secret with spaces\"\nexport REDIS_AUTH = 'r3d1s'\nPWD=/srv/app\n",
     "APP_ENV=production\nDB_HOST=db.internal\nDB_PASSWORD=[Filtered]\n"
     "AWS_ACCESS_KEY_ID=[Filtered]\nAWS_SECRET_ACCESS_KEY=[Filtered]\n"
     "STRIPE_API_KEY=[Filtered]\nGITHUB_TOKEN=[Filtered]\n"
     "SESSION_SECRET=\"[Filtered]\"\nexport REDIS_AUTH = '[Filtered]'\nPWD=/srv/app\n"},
    {"PemBlock",
     "loading key\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bq\nZ3c4dGVzdA==\n-----END RSA PRIVATE KEY-----\n"
     "-----BEGIN CERTIFICATE-----\nMIIC+zCCAeOgAwIBAgI\n-----END CERTIFICATE-----\n",
     "loading key\n-----BEGIN RSA PRIVATE KEY-----\n[Filtered]\n-----END RSA PRIVATE KEY-----\n"
     "-----BEGIN CERTIFICATE-----\nMIIC+zCCAeOgAwIBAgI\n-----END CERTIFICATE-----\n"},
    {"PemBlockWithCrlfAndNoEnd", "-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEA\r\nAAAA",
     "-----BEGIN OPENSSH PRIVATE KEY-----\r\n[Filtered]"},
    {"JsonForms",
     R"({"password": "hun\"ter2", "user": "bob", "Token":"abc","pwd": 1234, "n": 1, "Authorization": "Basic eA=="})",
     R"({"password": "[Filtered]", "user": "bob", "Token":"[Filtered]","pwd": [Filtered], "n": 1, )"
     R"("Authorization": "[Filtered]"})"},
    {"PythonAndEscapedJson", R"({'api_key': 'k-1', 'x': 1} body="{\"secret\": \"s-2\", \"id\": 3}")",
     R"({'api_key': '[Filtered]', 'x': 1} body="{\"secret\": \"[Filtered]\", \"id\": 3}")"},
    {"YamlAndIniAndQuotedShell",
     "db:\n  passwd: pa55\n  apikey : k9\n[auth]\nsecret = x1\necho \"access_key=AK1\" done\n"
     "password=\"not closed on this line\nnext line\n",
     "db:\n  passwd: [Filtered]\n  apikey : [Filtered]\n[auth]\nsecret = [Filtered]\necho \"access_key=[Filtered]\" "
     "done\n"
     "password=\"[Filtered]\nnext line\n"},
    {"DsnKeys",
     std::string("sending to https://") + kDsnKey + "@o1.ingest.example.com/42 with sentry_key=" + kDsnKey +
         ", s3cr3t-dsn-part",
     "sending to https://[Filtered]@o1.ingest.example.com/42 with sentry_key=[Filtered], [Filtered]"},
    {"AccessKeyIdInProse", "using key AKIAZ7QX3M4N5P6R7S8T for upload", "using key [Filtered] for upload"},
    {"LongOptionsOfTheWrappedCommand",
     "vault login --token s.Xy9 && deploy --password Hunter2 --api-key=k-77 --verbose --no-password -h db\n",
     "vault login --token [Filtered] && deploy --password [Filtered] --api-key=[Filtered] --verbose --no-password -h "
     "db\n"},
    {"ShortOptionsOfCommonClients",
     "mysql -u shop -pSh0p db\nmysqldump -pS3c shop > x.sql\nsshpass -p 'ssh-pw' ssh web-3\n"
     "docker login -u ci -p dk-pw registry.example.com\nredis-cli -a rd-pw ping\nldapsearch -x -w ld-pw -b dc=x\n"
     "curl -u bob:curl-pw https://x/ && curl --user bob:curl2 https://y/ && curl --user=al:curl3 https://z/\n"
     "openssl rsa -in k.pem -passin pass:ossl-pw -out k2.pem\n",
     "mysql -u shop -p[Filtered] db\nmysqldump -p[Filtered] shop > x.sql\nsshpass -p '[Filtered]' ssh web-3\n"
     "docker login -u ci -p [Filtered] registry.example.com\nredis-cli -a [Filtered] ping\nldapsearch -x -w [Filtered] "
     "-b dc=x\n"
     "curl -u bob:[Filtered] https://x/ && curl --user bob:[Filtered] https://y/ && curl --user=al:[Filtered] "
     "https://z/\n"
     "openssl rsa -in k.pem -passin pass:[Filtered] -out k2.pem\n"},
    {"OptionsInTheReportedCommand",
     R"(Command ["/usr/bin/mysql" "-pSh0p" "-e" "SELECT 1"] returned non-zero code 1,)"
     "\n"
     R"(Command ["sshpass" "-p" "ssh pw" "ssh" "web-3"] returned non-zero code 5,)"
     "\n"
     R"(Command ["deploy" "--token" "t-9"] returned non-zero code 2,)",
     R"(Command ["/usr/bin/mysql" "-p[Filtered]" "-e" "SELECT 1"] returned non-zero code 1,)"
     "\n"
     R"(Command ["sshpass" "-p" "[Filtered]" "ssh" "web-3"] returned non-zero code 5,)"
     "\n"
     R"(Command ["deploy" "--token" "[Filtered]"] returned non-zero code 2,)"},
    {"NamesThatHoldAKeyword",
     "PGPASSWORD=pg-1\nSECRET_KEY=sk-2\nAWS_SECRET_KEY=aws-3\npassphrase=pp-4\nX-API-Key: xk-5\n"
     "Cookie: session=abc; theme=dark\nSet-Cookie: sid=31d4d96e; Path=/; Secure\nmytoken=mt-6\nDB_PASS=dp-7\n"
     "spring.datasource.password=sp-8\nclientSecret: cs-9\nINFO token=abc def\n",
     "PGPASSWORD=[Filtered]\nSECRET_KEY=[Filtered]\nAWS_SECRET_KEY=[Filtered]\npassphrase=[Filtered]\nX-API-Key: "
     "[Filtered]\n"
     "Cookie: [Filtered]\nSet-Cookie: [Filtered]\nmytoken=[Filtered]\nDB_PASS=[Filtered]\n"
     "spring.datasource.password=[Filtered]\nclientSecret: [Filtered]\nINFO token=[Filtered] def\n"},
    {"QuotedKeysOfManyLanguages",
     R"({"db_password": "dbp-1", "access_token":"at-2", "private_key": "0x4c08"} {'client_secret': 'cs-3'})"
     "\n"
     "$cfg['password'] = 'php-4';\n'password' => 'rb-5',\n<password>xml-6</password>\n"
     "CREATE USER app IDENTIFIED BY 'sql-7';\nALTER ROLE app WITH PASSWORD 'sql-8';\n"
     "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=ak9+Zq==;EndpointSuffix=core.windows.net\n",
     R"({"db_password": "[Filtered]", "access_token":"[Filtered]", "private_key": "[Filtered]"} )"
     R"({'client_secret': '[Filtered]'})"
     "\n"
     "$cfg['password'] = '[Filtered]';\n'password' => '[Filtered]',\n<password>[Filtered]</password>\n"
     "CREATE USER app IDENTIFIED BY '[Filtered]';\nALTER ROLE app WITH PASSWORD '[Filtered]';\n"
     // A bare value runs to white space: what follows the key in the string goes with it.
     "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=[Filtered]\n"},
    {"VendorTokensWithoutAName",
     "ASIAY34FZKBOKMUTVV7A wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n"
     "ghp_16C7e42F292c6912E7710c838347Ae178B4a gho_16C7e42F292c6912E7710c838347Ae178B4a\n"
     "ghs_16C7e42F292c6912E7710c838347Ae178B4a ghu_16C7e42F292c6912E7710c838347Ae178B4a\n"
     "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz\n"
     "xoxb-1234567890-abcdefghij xoxp-1234567890-abcdefghij\n"
     "sk_live_4eC39HqLyjWDarjtT1zdp7dc rk_live_4eC39HqLyjWDarjtT1zdp7dc\n"
     "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY\n"
     "Bearer "
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c\n",
     "[Filtered] [Filtered]\n[Filtered] [Filtered]\n[Filtered] [Filtered]\n[Filtered]\n[Filtered] [Filtered]\n"
     "[Filtered] [Filtered]\n[Filtered]\nBearer [Filtered]\n"},
    {"PgpPrivateKeyBlock",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0000000\n=abcd\n-----END PGP PRIVATE KEY BLOCK-----\n",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n[Filtered]\n-----END PGP PRIVATE KEY BLOCK-----\n"},
    {"PemKeyInBase64",
     "tls.key: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVBN2JxWjNjNGRH\n"
     "VnpkQTAxMjM0NTY3ODlhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5egotLS0tLUVORCBSU0EgUFJJ\n"
     "VkFURSBLRVktLS0tLQo=\nnext: line\n",
     "tls.key: [Filtered]\nnext: line\n"},
    // cat *.key: a bundle of keys.
    {"EveryKeyBlockOfABundle",
     "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEF\n-----END PRIVATE KEY-----\n"
     "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIDmN0base64second\n-----END EC PRIVATE KEY-----\n",
     "-----BEGIN PRIVATE KEY-----\n[Filtered]\n-----END PRIVATE KEY-----\n"
     "-----BEGIN EC PRIVATE KEY-----\n[Filtered]\n-----END EC PRIVATE KEY-----\n"},
    {"UrlPasswordHoldingAtAndSlash",
     "mysql://shop:p@ss@db.internal:3306/shop postgres://app:pa/ss@db/app https://u:a/b@c@host/x/@y\n",
     "mysql://shop:[Filtered]@db.internal:3306/shop postgres://app:[Filtered]@db/app https://u:[Filtered]@host/x/@y\n"},
};
INSTANTIATE_TEST_SUITE_P(Secrets, ScrubTableTest, ::testing::ValuesIn(kFiltered), Name);

// One row per keyword of the names rule, as an assignment and as a quoted key.
Case Keyword(const char* rowName, const std::string& upper, const std::string& lower) {
  return {rowName, upper + "=5f2b9c7e1a\n\"" + lower + "\": \"0x4c08\"\n",
          upper + "=[Filtered]\n\"" + lower + "\": \"[Filtered]\"\n"};
}
const Case kKeywords[] = {
    Keyword("Password", "DB_PASSWORD", "password"),
    Keyword("Passwd", "PASSWD", "db_passwd"),
    Keyword("Passphrase", "KEY_PASSPHRASE", "passphrase"),
    Keyword("Pwd", "MYSQL_PWD", "pwd"),
    Keyword("Secret", "CLIENT_SECRET", "secret"),
    Keyword("Token", "ACCESS_TOKEN", "token"),
    Keyword("ApiKey", "STRIPE_API_KEY", "apiKey"),
    Keyword("AccessKey", "AWS_SECRET_ACCESS_KEY", "access_key"),
    Keyword("SecretKey", "SECRET_KEY", "secretKey"),
    Keyword("PrivateKey", "PRIVATE_KEY", "private_key"),
    Keyword("AccountKey", "AccountKey", "account_key"),
    Keyword("Auth", "REDIS_AUTH", "auth"),
    Keyword("Credential", "GIT_CREDENTIAL", "credential"),
    Keyword("Credentials", "CREDENTIALS", "credentials"),
    Keyword("Cookie", "SESSION_COOKIE", "cookie"),
    Keyword("Authorization", "AUTHORIZATION", "authorization"),
    Keyword("Pass", "DB_PASS", "pass"),
};
INSTANTIATE_TEST_SUITE_P(Keywords, ScrubTableTest, ::testing::ValuesIn(kKeywords), Name);

// Texts that look close to a secret and must arrive as they are.
const char* const kUntouched[] = {
    "password_policy = strict\npassword_policy: strict\nmin_password_length=12\n",
    "Refreshing the access token failed; the token expired at 12:00, ask for a new token.\n",
    "commit 9fceb02d0ae598e95dc970b74767f19372d61af8\nrequest 0f3c2a9be1d44c7e8a6b5d4c3b2a1f00\n"
    "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n",
    "AKIAIOSFODNN7EXAMPL AKIAIOSFODNN7EXAMPLE1 akiaiosfodnn7example XAKIAIOSFODNN7EXAMPLE\n",
    "https://deploy@git.example.com/repo.git https://git.example.com:8443/users/@bob mailto:bob@example.com\n",
    "if token == expected: pass\ntoken := next()\nstd::token::Kind\nAuthor: Jane\nsecrets: 3\n",
    "KeyError: 'token'\nTypeError: password() missing 1 required argument\nrun pwd to see\n",
    "-----BEGIN CERTIFICATE-----\nMIIC+zCCAeOgAwIBAgI\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMFkw\n",
    "0123456789abcdef0123456789abcdef0 x0123456789abcdef0123456789abcdef\n",
    "password:\ntoken=\n\"secret\": \"\"\n",
    "PWD=/srv/app\nOLDPWD=/root\npwd: /home/bob\n",
    "SyntaxError: Unexpected token: '}'\n",
    "ERROR 1045 (28000): Access denied for user 'shop'@'10.0.3.7' (using password: YES)\n",
    "2025-01-01 12:00:01 INFO auth: login failed for user bob\n2025-01-01 12:00:02 WARN secret: rotation is overdue\n",
    "PASS: t0001-basic.sh\nFAIL: t0002-auth.sh\n",
    "docker run -p 8080:80 nginx\nmkdir -p /srv/x\nssh -p 2222 web-3\nmysql -p shop\n",
    "ca.crt: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUMrekNDQWVPZ0F3SUJBZ0kKLS0tLS1FTkQgQ0VSVElGSUNBVEUtLS0tLQo=\n",
    "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n",
};

TEST(ScrubTest, LeavesLookAlikesUntouched) {
  for (const char* text : kUntouched) EXPECT_EQ(Scrub(text, kKnown), text);
}

TEST(ScrubTest, FindSecretsJoinsOverlappingRulesIntoOneSpan) {
  // The header's value holds a keyword value and the DSN key: one span, one replacement.
  std::string text = std::string("Authorization: token=") + kDsnKey + "\nok";
  EXPECT_EQ(FindSecrets(text, kKnown), (std::vector<SecretSpan>{{15, 15 + 6 + 32}}));
  EXPECT_EQ(Scrub(text, kKnown), "Authorization: [Filtered]\nok");
}

TEST(ScrubTest, EmptyKnownSecretsAreIgnored) {
  const std::string none[] = {"", ""};
  EXPECT_EQ(Scrub("plain text", none), "plain text");
}

TEST(ScrubTest, PiecesAreScrubbedAsOneText) {
  std::string text =
      "out\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n"
      "password=hunter2 and " +
      std::string(kDsnKey) + " done";
  const std::string want = Scrub(text, kKnown);
  ASSERT_NE(want.find("[Filtered]\n-----END"), std::string::npos);
  // Every way of cutting the text in three gives the same text back, joined.
  for (size_t a = 0; a <= text.size(); ++a) {
    for (size_t b = a; b <= text.size(); b += 7) {
      std::string_view all = text;
      std::string_view pieces[] = {all.substr(0, a), all.substr(a, b - a), all.substr(b)};
      std::vector<std::string> got = ScrubPieces(pieces, kKnown);
      ASSERT_EQ(got.size(), 3u);
      ASSERT_EQ(got[0] + got[1] + got[2], want) << "cut at " << a << " and " << b;
    }
  }
}

TEST(ScrubTest, SecretCutByAPieceBoundaryIsReplacedWhereItStarts) {
  std::string_view pieces[] = {"password=hun", "ter2 tail", "", "next"};
  EXPECT_EQ(ScrubPieces(pieces, kKnown), (std::vector<std::string>{"password=[Filtered]", " tail", "", "next"}));
}

}  // namespace
}  // namespace sentry

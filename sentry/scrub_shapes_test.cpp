// Failing outputs as jobs really print them, one row per shape, each with the credentials
// that must be gone and the words around them that must stay; and look-alikes that must pass
// as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "sentry/scrub.h"

namespace sentry {
namespace {

const std::string kNoKeys[] = {""};

struct Shape {
  const char* name;
  std::string text;
  std::vector<std::string> gone;  // each credential of the text
  std::vector<std::string> kept;  // what stands around them
};

std::string Utf16Le(std::string_view ascii) {
  std::string wide;
  for (char c : ascii) wide += {c, '\0'};
  return wide;
}

const Shape kShapes[] = {
    // CI logs.
    {"ShellCommandOfACiJob",
     "$ sh -c \"mysql -h db -uroot -pCiMy5ql -e 'select 1'\"\n"
     "+ bash -c 'curl -fsS -u deploy:CiCurl7 https://artifacts.example.com/up'\n"
     "+ su -c \"sshpass -p CiSsh9 ssh web-3 uptime\" deploy\n"
     "+ ssh db-1 'mysqldump --password CiDump3 shop > /tmp/shop.sql'\n"
     "+ sh -c \"docker login -u ci -p CiDock4 registry.example.com && podman login -p CiPod5 quay.io\"\n",
     {"CiMy5ql", "CiCurl7", "CiSsh9", "CiDump3", "CiDock4", "CiPod5"},
     {"mysql -h db -uroot -p", "curl -fsS -u deploy:", "sshpass -p ", "ssh web-3 uptime", "--password ", "shop >"}},
    {"ReportedShellCommand",
     R"(Command ["sh" "-c" "mysql -h db -uroot -pRepMy5ql -e 'select 1'"] returned non-zero code 1,)"
     "\n"
     R"(Command ["ssh" "web-3" "sudo -u app sh -c \"curl -u app:RepCurl7 https://x.example/\""] returned non-zero code 6,)",
     {"RepMy5ql", "RepCurl7"},
     {"returned non-zero code 1", "-e 'select 1'", "curl -u app:"}},
    {"VendorTokensOfCiServices",
     "Cloning with glpat-Xk3s9dLqTz7vWb2NyR4p\n"
     "curl -X POST https://hooks.slack.com/services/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\n"
     "POST https://api.telegram.org/bot7091234567:AAHk3l9XzQwErTyUiOp-AsDfGhJkLzXcVbN/sendMessage failed\n"
     "push to https://discord.com/api/webhooks/112233445566778899/"
     "Zq9XvB2c5Lk9Zt1WmP0sRaQ8Ny3XvB2c5Lk9Zt1WmP0sRaQ8Ny3XvB2c5Lk9Zt1W\n"
     "npm ERR! 403 token npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8 is not valid\n"
     "HF_HUB: hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567 rejected\n",
     {"glpat-Xk3s9dLqTz7vWb2NyR4p", "q8Ny3XvB2c5Lk9Zt1WmP0sRa", "AAHk3l9XzQwErTyUiOp-AsDfGhJkLzXcVbN",
      "Zq9XvB2c5Lk9Zt1WmP0sRaQ8", "npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8", "hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567"},
     {"Cloning with ", "https://hooks.slack.com/services/", "/sendMessage failed", "is not valid", "rejected"}},

    {"CredentialsOfGitAndNetrc",
     "git clone https://oauth2:glpat-AbCdEfGhIjKlMnOpQrSt@gitlab.example.com/grp/app.git\n"
     "machine api.example.com login me@example.com password N3trcPw\n",
     {"glpat-AbCdEfGhIjKlMnOpQrSt", "N3trcPw"},
     {"https://oauth2:", "@gitlab.example.com/grp/app.git", "machine api.example.com login me@example.com password "}},

    // Stack traces.
    {"PhpPdoTrace",
     "PHP Fatal error:  Uncaught PDOException: SQLSTATE[HY000] [1045] Access denied for user 'app'@'10.0.0.5'\n"
     "Stack trace:\n"
     "#0 /var/www/app/db.php(14): PDO->__construct('mysql:host=db;d...', 'app', 'PdoPa55w0rd', Array)\n"
     "#1 /var/www/app/db.php(30): mysqli_connect('db', 'app', 'Mysqli9pw')\n"
     "#2 {main}\n",
     {"PdoPa55w0rd", "Mysqli9pw"},
     {"PDO->__construct('mysql:host=db;d...', 'app', '", "', Array)", "#2 {main}"}},
    {"OracleConnectStrings",
     "java.sql.SQLException: Listener refused the connection, "
     "url=jdbc:oracle:thin:scott/Tig3rOra@db.internal:1521:ORCL\n"
     "$ sqlplus -s app/SqlPlus7@//db.internal:1521/svc @/tmp/run.sql\n"
     "SQL> connect system/Conn3ct9@orcl\n"
     "$ expdp hr/Exp0rt1@pdb directory=dp dumpfile=hr.dmp\n",
     {"Tig3rOra", "SqlPlus7", "Conn3ct9", "Exp0rt1"},
     {"jdbc:oracle:thin:scott/", "@db.internal:1521:ORCL", "@//db.internal:1521/svc @/tmp/run.sql", "directory=dp"}},

    // Kubernetes and YAML.
    {"KubernetesSecretManifest",
     "apiVersion: v1\n"
     "data:\n"
     "  .dockerconfigjson: " +
         base::EncodeBase64(R"({"auths":{"registry.example.com":{"username":"ci","password":"RegPa55"}}})") +
         "\n"
         "  api-url: " +
         base::EncodeBase64("https://ops:UrlPa55@api.internal/v1") +
         "\n"
         "  signing-seed: c2VlZC0xMjM0NTY3ODkw\n"
         "kind: Secret\n"
         "metadata:\n"
         "  name: registry\n"
         "stringData:\n"
         "  smtp: Sm7pPlain\n"
         "type: kubernetes.io/dockerconfigjson\n",
     {base::EncodeBase64(R"({"auths":{"registry.example.com":{"username":"ci","password":"RegPa55"}}})"),
      base::EncodeBase64("https://ops:UrlPa55@api.internal/v1"), "c2VlZC0xMjM0NTY3ODkw", "Sm7pPlain"},
     {"  .dockerconfigjson: ", "kind: Secret", "  name: registry", "type: kubernetes.io/dockerconfigjson"}},
    {"YamlBlockScalarsAndNextLineValues",
     "db:\n"
     "  password: |\n"
     "    Bl0ckScalar\n"
     "    SecondLine\n"
     "  host: db.internal\n"
     "tls:\n"
     "  private_key: >-\n"
     "    FoldedKey1\n"
     "smtp:\n"
     "  token:\n"
     "    NextL1neTok\n"
     "  user: mailer\n"
     "env:\n"
     "- name: DB_PASSWORD\n"
     "  value: EnvVal7\n"
     "- name: DB_HOST\n"
     "  value: db.internal\n",
     {"Bl0ckScalar", "SecondLine", "FoldedKey1", "NextL1neTok", "EnvVal7"},
     {"  host: db.internal", "  user: mailer", "- name: DB_HOST\n  value: db.internal", "- name: DB_PASSWORD"}},

    // .env dumps.
    {"EnvDumpOfAnApp",
     "APP_NAME=shop\nAPP_KEY=base64:Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=\nSSHPASS=Ssh9Pass\n"
     "LDAP_BIND_PW=Ld4pBind\nSECRET_KEY_BASE=9f8e7d6c5b4a39281706f5e4d3c2b1a0\nENCRYPTION_KEY=EncK3y77\n"
     "MAIL_PORT=587\nPRIMARY_KEY=id\n",
     {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MDEyMzQ1Njc4OTA", "Ssh9Pass", "Ld4pBind", "9f8e7d6c5b4a39281706f5e4d3c2b1a0",
      "EncK3y77"},
     {"APP_NAME=shop", "MAIL_PORT=587", "PRIMARY_KEY=id"}},

    // curl -v.
    {"CurlVerboseToCloudApis",
     "> POST /api/HttpTrigger HTTP/2\r\n> Host: fn-app.azurewebsites.net\r\n> x-functions-key: FnK3yAzure0123\r\n"
     "> Ocp-Apim-Subscription-Key: 0a1b2c3d4e5f60718293a4b5c6d7e8f9\r\n> Accept: */*\r\n"
     "< HTTP/2 403\r\n"
     "* upload to https://acct.blob.core.windows.net/c/b.tgz?sv=2022-11-02&ss=b&sp=rw&se=2026-01-01T00:00Z"
     "&sig=Qx7%2BvKp9Lz3mN5bR8tY1wE4uI6oA2sD0fG%3D failed\n",
     {"FnK3yAzure0123", "0a1b2c3d4e5f60718293a4b5c6d7e8f9", "Qx7%2BvKp9Lz3mN5bR8tY1wE4uI6oA2sD0fG%3D"},
     {"> Host: fn-app.azurewebsites.net", "> Accept: */*", "< HTTP/2 403", "&sig=", "sv=2022-11-02"}},

    // Database clients.
    {"DatabaseClients",
     "+ sh -c \"pg_dump --password Pg9Dump -h db shop\"\n"
     "$ cat ~/.pgpass\n"
     "db.internal:5432:shop:app:PgPa55File\n"
     "*:*:*:replicator:Repl1cat0r\n"
     "ERROR 1045 (28000): Access denied for user 'app'@'10.0.3.7' (using password: YES)\n",
     {"Pg9Dump", "PgPa55File", "Repl1cat0r"},
     {"db.internal:5432:shop:app:", "*:*:*:replicator:", "(using password: YES)"}},

    // Base64 of text.
    {"Base64WrappedCredentials",
     "upstream said 401 for credentials " + base::EncodeBase64("deploy:B4sicBlob") + "\n" +
         "config=" + base::EncodeBase64(R"({"tenant":"t1","client_id":"c1","client_secret":"Cl1entS3cr3tValue"})") +
         "\n" + "-----\n" + base::EncodeBase64("postgres://u:P0stgr3sB64@db.internal/app\n") + "\n",
     {base::EncodeBase64("deploy:B4sicBlob"),
      base::EncodeBase64(R"({"tenant":"t1","client_id":"c1","client_secret":"Cl1entS3cr3tValue"})"),
      base::EncodeBase64("postgres://u:P0stgr3sB64@db.internal/app\n")},
     {"upstream said 401 for credentials ", "config="}},

    // Cloud and vault command-line tools.
    {"CloudAndVaultTools",
     "+ az login --service-principal -u 11111111-2222 -p AzSp~Secret7 --tenant t1\n"
     R"({"attributes": {"enabled": true}, "id": "https://kv1.vault.azure.net/secrets/db/1", "name": "db",)"
     R"( "tags": {}, "value": "KvValu3"})"
     "\n"
     R"({"Parameter": {"Name": "/prod/db/password", "Type": "SecureString", "Value": "SsmValu3", "Version": 4}})"
     "\n"
     R"({"ARN": "arn:aws:secretsmanager:eu-west-1:1:secret:prod/db", "Name": "prod/db",)"
     R"( "SecretString": "{\"username\":\"app\",\"password\":\"SmPa55\"}"})"
     "\n"
     "access token: ya29.a0AfB_byC3x9Lz7mN5bR8tY1wE4uI6oA2sD0fG\n"
     "AWS Access Key ID [None]: AKIAZ7QX3M4N5P6R7S8T\n"
     "AWS Secret Access Key [None]: Pr0mptS3cretKey/abcdefghij\n"
     "Default region name [None]: eu-west-1\n"
     "====== Data ======\n"
     "Key         Value\n"
     "---         -----\n"
     "api_user    ops\n"
     "password    V4ultTab\n",
     {"AzSp~Secret7", "KvValu3", "SsmValu3", "SmPa55", "ya29.a0AfB_byC3x9Lz7mN5bR8tY1wE4uI6oA2sD0fG",
      "AKIAZ7QX3M4N5P6R7S8T", "Pr0mptS3cretKey/abcdefghij", "V4ultTab"},
     {"--tenant t1", "\"Type\": \"SecureString\"", "Default region name [None]: eu-west-1", "Key         Value"}},

    // Split across lines.
    {"ValuesSplitAcrossLines",
     "token issued: eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6Ik\n"
     "pvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c\n"
     "> Authorization: Bearer\n"
     ">   N3xtL1neB3arer0123456789\n"
     "done\n",
     {"pvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ", "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
      "N3xtL1neB3arer0123456789"},
     {"token issued: ", "done\n"}},

    // Very long lines.
    {"LongLines",
     "password" + std::string(300, ' ') + ": L0ngPad\n" + std::string(100000, 'x') + " api_key=L0ngL1ne\n",
     {"L0ngPad", "L0ngL1ne"},
     {std::string(1000, 'x')}},

    // Not UTF-8.
    {"Utf16AndLatin1",
     "log: " + Utf16Le("DB_PASSWORD=Utf16Pa55 host=db\r\n") + "caf\xe9 password=L4tin1 \xff\xfe\n",
     {Utf16Le("Utf16Pa55"), "L4tin1"},
     {Utf16Le("host=db"), "caf\xe9 password="}},
};

class ScrubShapesTest : public ::testing::TestWithParam<Shape> {};

TEST_P(ScrubShapesTest, CredentialsGoAndTheRestStays) {
  const Shape& shape = GetParam();
  const std::string scrubbed = Scrub(shape.text, kNoKeys);
  for (const std::string& secret : shape.gone) EXPECT_EQ(scrubbed.find(secret), std::string::npos) << secret;
  for (const std::string& word : shape.kept) EXPECT_NE(scrubbed.find(word), std::string::npos) << word;
}

std::string ShapeName(const ::testing::TestParamInfo<Shape>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Outputs, ScrubShapesTest, ::testing::ValuesIn(kShapes), ShapeName);

// Texts that read like credentials and hold none.
const char* const kLookAlikes[] = {
    "passwd: all authentication tokens updated successfully.\n",
    "WARNING! Using --password via the CLI is insecure. Use --password-stdin.\n",
    "{\"user\": \"app\", \"password\": null, \"token\": \"\"}\n",
    "    password = getpass.getpass()\n    token = os.environ[\"TOKEN\"]\n",
    "const token = process.env.GITHUB_TOKEN;\n$password = $_ENV['DB_PASSWORD'];\nPASSWORD=\"${DB_PASSWORD}\"\n",
    "Error from server (NotFound): secret \"db-password\" not found\n",
    "csrf_token: missing\ntoken: expired, please log in\n",
    "  + password = (sensitive value)\n",
    "mysql -h db -u app -p\"$MYSQL_PWD\" shop\nsshpass -p \"$SSHPASS\" ssh web-3\n",
    "key: user.name\nprimary_key: id\nssh_key: /root/.ssh/id_ed25519\n",
    "Bearer token required\nWWW-Authenticate: Bearer realm=\"api\"\n",
    "commit 9fceb02d0ae598e95dc970b74767f19372d61af8\nAbstractSingletonProxyFactoryBean\n/usr/local/lib/python3.11\n",
    "12:34:56:78:90\nfe80::1:2:3\n2025-01-01 12:00:01:INFO:db:app:started\n",
    "auth: ok\nTOKEN=xxxxxxxx\n\"token\": \"<redacted>\"\napi_key: YOUR_API_KEY\n",
};

TEST(ScrubShapesTest, LookAlikesPassUnchanged) {
  for (const char* text : kLookAlikes) EXPECT_EQ(Scrub(text, kNoKeys), text);
}

}  // namespace
}  // namespace sentry

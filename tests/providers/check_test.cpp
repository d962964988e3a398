/*
 * Tests the provider connection check and Ollama model discovery against local HTTP servers.
 * ConfigFixture writes a one-provider config.toml and holds an AppState pointing at it.
 * validate_provider_connection and discover_provider_models read the saved provider from that
 * state, contact its address, and either return a result or throw ProviderError. StandInService
 * answers fixed routes through httplib and records the Authorization header it received.
 * RawHttpServer sends byte-level replies that break off, never end, or never finish their
 * trailers, to test the read limits.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "common/json_format.h"
#include "host/app_state.h"
#include "providers/ollama_models.h"
#include "providers/provider_check.h"
#include "providers/provider_error.h"
#include "support/endless_answer.h"
#include "support/held_port.h"
#include "support/listening_server.h"
#include "support/programs.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// Every Ollama reachability failure starts with this text, and the cause is appended after the
// trailing space.
constexpr std::string_view kOllamaDown =
    "Could not reach Ollama. Make sure the Ollama app or service is running on this machine. ";

// A stand-in provider service on a free loopback port that records what it was sent.
class StandInService {
  public:
    // The port is bound before the listening thread starts, so url() is usable as soon as the
    // constructor returns.
    StandInService() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = testing::listen_in_background(server_);
    }
    // stop() must come before join(), or the listening thread never returns and the destructor
    // blocks.
    ~StandInService() {
        server_.stop();
        thread_.join();
    }
    // Answers GET `path` with this status and body.
    void answer(const std::string& path, int status, std::string body = "{}") {
        server_.Get(path,
                    [this, status, body](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard lock(mutex_);
                        authorization_.push_back(req.has_header("Authorization")
                                                     ? req.get_header_value("Authorization")
                                                     : std::string("<none>"));
                        res.status = status;
                        res.set_content(body, "application/json");
                    });
    }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy taken under the lock, so a test can inspect it while handlers may still
    // append.
    std::vector<std::string> authorization() {
        std::lock_guard lock(mutex_);
        return authorization_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> authorization_;
};

// A temporary configuration file and the state that points at it.
class ConfigFixture : public ::testing::Test {
  protected:
    // Overwrites the whole file with a single [[providers]] entry, so each call replaces the
    // provider saved before it.
    void save_provider(const std::string& type, const std::string& base_url,
                       const std::string& api_key = "") {
        write_file(config_path(), "[[providers]]\nprovider_type = \"" + type + "\"\nbase_url = \"" +
                                      base_url + "\"\napi_key = \"" + api_key + "\"\n");
    }
    std::filesystem::path config_path() const { return home_.path() / ".veltrin/config.toml"; }
    const AppState& state() { return state_; }

    // Only ProviderError is turned into text; any other exception still fails the test.
    std::string check_error(std::string_view type, std::string_view key) {
        try {
            validate_provider_connection(state_, type, key, 5s);
        } catch (const ProviderError& e) {
            return e.what();
        }
        return "<no error>";
    }
    std::string discover_error(std::string_view type) {
        try {
            discover_provider_models(state_, type, 5s);
        } catch (const ProviderError& e) {
            return e.what();
        }
        return "<no error>";
    }

    TempHome home_;
    // home_ is declared before state_, so it is constructed first, as config_path() needs it here.
    AppState state_{home_.path() / "veltrin", config_path()};
};

using ConnectionCheck = ConfigFixture;

TEST_F(ConnectionCheck, JudgesTheStatus) {
    StandInService service;
    struct Case {
        std::string type;
        int status;
        bool ok;
        std::string message;
    };
    // 2xx statuses pass, 401 and 403 give the credentials text, and other codes show the code and
    // its reason phrase. 599 has no phrase, so "<unknown status code>" appears.
    const std::vector<Case> cases{
        {"openai", 200, true, "OpenAI connection looks good."},
        {"openrouter", 204, true, "OpenRouter connection looks good."},
        {"groq", 200, true, "Groq connection looks good."},
        {"openai", 401, false,
         "OpenAI rejected the credentials. Double-check the API key and try again."},
        {"anthropic", 403, false,
         "Anthropic rejected the credentials. Double-check the API key and try again."},
        {"openai", 500, false,
         "OpenAI returned HTTP 500 Internal Server Error while testing the connection."},
        {"openai", 599, false,
         "OpenAI returned HTTP 599 <unknown status code> while testing the connection."},
    };
    int index = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        // Each case gets its own path because routes stay registered on the same server.
        const std::string path = "/p" + std::to_string(index++);
        service.answer(path + "/models", item.status);
        // The saved address ends in "//", yet the request reaches path + "/models", so trailing
        // slashes are trimmed. The type is padded with spaces and the typed key is empty, so the
        // saved key is used.
        save_provider(item.type, service.url(path + "//"), "saved-key");
        const ProviderValidationResult result =
            validate_provider_connection(state(), " " + item.type + " ", "", 5s);
        EXPECT_EQ(result.ok, item.ok);
        EXPECT_EQ(result.message, item.message);
        EXPECT_EQ(result.to_json().dump(),
                  ordered_json({{"ok", item.ok}, {"message", item.message}}).dump());
    }
    // The saved key stands in for a blank one; a typed key wins.
    EXPECT_EQ(service.authorization().front(), "Bearer saved-key");
    service.answer("/typed/models", 200);
    save_provider("openai", service.url("/typed"), "saved-key");
    // The mixed-case type and the space-padded key are both accepted, and the header carries the
    // trimmed "typed".
    validate_provider_connection(state(), "OpenAI", "  typed  ", 5s);
    EXPECT_EQ(service.authorization().back(), "Bearer typed");
}

TEST_F(ConnectionCheck, FailuresAndRefusedRequests) {
    EXPECT_EQ(check_error("nope", "k"), "Unsupported provider selected");
    EXPECT_EQ(check_error("", "k"), "Unsupported provider selected");
    EXPECT_EQ(discover_error("nope"), "Unsupported provider selected");
    // A key of only spaces counts as no key for a provider that needs one.
    EXPECT_EQ(check_error("anthropic", "  "), "Enter an API key before testing this provider");

    // RefusingPort refuses connections, so only the prefix is checked and the cause may vary.
    const testing::RefusingPort closed;
    save_provider("openai", closed.url());
    EXPECT_EQ(check_error("openai", "k").rfind("Could not reach OpenAI: ", 0), 0u);

    // A key that would add header lines, and an address that would go out unencrypted by a
    // guess, are refused before anything is sent.
    StandInService service;
    service.answer("/models", 200);
    save_provider("openai", service.url());
    EXPECT_EQ(check_error("openai", "sk-1\r\nX-Injected: yes"),
              "Could not reach OpenAI: invalid header value");
    EXPECT_EQ(check_error("openai", "sk\x01"), "Could not reach OpenAI: invalid header value");
    save_provider("openai", service.url().substr(7));
    EXPECT_EQ(check_error("openai", "k"),
              "Could not reach OpenAI: the address has no http:// or https:// scheme");
    // In the TOML file "\n" is an escape, so the stored key really holds a newline. For ollama the
    // cause follows kOllamaDown instead of the "Could not reach" prefix.
    save_provider("ollama", service.url(), "key\\nX-Injected: yes");
    EXPECT_EQ(check_error("ollama", ""), std::string(kOllamaDown) + "invalid header value");
    EXPECT_EQ(discover_error("ollama"), std::string(kOllamaDown) + "invalid header value");
    save_provider("ollama", service.url().substr(7));
    EXPECT_EQ(discover_error("ollama"),
              std::string(kOllamaDown) + "the address has no http:// or https:// scheme");
    // None of the refused requests reached the service.
    EXPECT_TRUE(service.authorization().empty());

    // A snapshot provider without a base address has only "/models" to ask.
    std::filesystem::remove(config_path());
    const std::string snapshot_error = check_error("amazon-bedrock", "k");
    EXPECT_TRUE(snapshot_error.starts_with("Could not reach ")) << snapshot_error;
}

// github-copilot takes an empty key yet still sends a header starting with "Bearer".
TEST_F(ConnectionCheck, KeylessProviderStillSendsTheHeader) {
    StandInService service;
    service.answer("/models", 200);
    save_provider("github-copilot", service.url());
    const ProviderValidationResult result =
        validate_provider_connection(state(), "github-copilot", "", 5s);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(service.authorization().size(), 1u);
    EXPECT_EQ(service.authorization()[0].rfind("Bearer", 0), 0u);
}

// The address is trimmed of spaces and trailing slashes, then one known suffix is removed
// case-insensitively: "/v1", "/api", "/api/tags" or "/v1/models". "/api/v1" loses only "/v1", the
// host's case is kept, and an address without a host falls back to localhost:11434.
TEST(OllamaAddress, NormalisesToTheServerRoot) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://localhost:11434/v1", "http://localhost:11434"},
        {"  http://host:1/v1///  ", "http://host:1"},
        {"http://host:1/API/Tags", "http://host:1"},
        {"http://host:1/V1/models/", "http://host:1"},
        {"http://host:1/api/v1", "http://host:1/api"},
        {"http://host:1/api", "http://host:1"},
        {"http://Host:1/Base/", "http://Host:1/Base"},
        {"/v1", "http://localhost:11434"},
        {"/api/", "http://localhost:11434"},
        {"", "http://localhost:11434"},
        {" / ", "http://localhost:11434"},
    };
    for (const auto& [address, root] : cases)
        EXPECT_EQ(normalize_ollama_base_url(address), root) << address;
}

// Ids are trimmed and blank ones dropped, and a blank or missing name becomes the id. Other names
// keep their spaces, and unknown members such as "size" and "extra" are ignored. The sort ignores
// case, so qwen3 and QWEN3 sit together after llama3:8b, whereas a byte order would put QWEN3
// before llama3:8b.
TEST(OllamaListing, ReadsTrimsAndSorts) {
    const auto models = parse_ollama_models(R"({"models": [
        {"model": " qwen3:32b ", "name": "qwen3"},
        {"model": "llama3:8b", "name": "  "},
        {"model": "   ", "name": "dropped"},
        {"model": "b", "name": " Alpha ", "size": 5},
        {"model": "c", "name": "QWEN3"},
        {"model": "d"}
    ], "extra": true})");
    EXPECT_EQ(models, (std::vector<ModelPair>{{"b", " Alpha "},
                                              {"d", "d"},
                                              {"llama3:8b", "llama3:8b"},
                                              {"qwen3:32b", "qwen3"},
                                              {"c", "QWEN3"}}));
    EXPECT_TRUE(parse_ollama_models("{}").empty());
    EXPECT_TRUE(parse_ollama_models(R"({"models": []})").empty());
}

using OllamaDiscovery = ConfigFixture;

// The "/v1/" address is normalised to the root, so /api/tags is asked. The result is
// case-insensitive: "alpha" comes before "Beta", though 'B' is the lower byte. With no key, no
// header is sent.
TEST_F(OllamaDiscovery, ListsTheServersModels) {
    StandInService service;
    service.answer("/api/tags", 200,
                   R"({"models":[{"model":"b:1","name":"Beta"},{"model":"a:1","name":"alpha"}]})");
    save_provider("ollama", service.url("/v1/"));
    const std::vector<ModelPair> models = discover_provider_models(state(), " OLLAMA ", 5s);
    EXPECT_EQ(models, (std::vector<ModelPair>{{"a:1", "alpha"}, {"b:1", "Beta"}}));
    EXPECT_EQ(service.authorization().back(), "<none>");

    // The saved key " secret " is trimmed and sent as a bearer token on the ollama check.
    save_provider("ollama", service.url(), " secret ");
    const ProviderValidationResult checked =
        validate_provider_connection(state(), "ollama", "", 5s);
    EXPECT_TRUE(checked.ok);
    EXPECT_EQ(checked.message, "Ollama responded and looks ready.");
    EXPECT_EQ(service.authorization().back(), "Bearer secret");

    // Other providers answer from their preset without a request.
    const std::vector<ModelPair> groq = discover_provider_models(state(), "groq", 5s);
    EXPECT_EQ(groq, provider_preset("groq")->models);
}

TEST_F(OllamaDiscovery, FailureTexts) {
    StandInService service;
    // Each path gives one parse failure: a duplicate member, trailing text, a missing model, and a
    // null list.
    service.answer("/a/api/tags", 401);
    service.answer("/b/api/tags", 200, R"({"models":[],"models":[]})");
    service.answer("/c/api/tags", 200, R"({"models":[]} trailing)");
    service.answer("/d/api/tags", 200, R"({"models":[{"name":"no id"}]})");
    service.answer("/e/api/tags", 200, R"({"models":null})");
    const std::string parse = "Could not parse Ollama model list: ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a", "Ollama returned HTTP 401 Unauthorized while listing models."},
        {"/b", parse + "duplicate field `models`"},
        {"/c", parse},
        {"/d", parse + "missing field `model`"},
        {"/e", parse + "invalid type: null"},
    };
    for (const auto& [path, text] : cases) {
        save_provider("ollama", service.url(path));
        const std::string error = discover_error("ollama");
        EXPECT_TRUE(error.starts_with(text)) << error;
        // The ollama check reads the same listing, so it fails with the same text.
        EXPECT_EQ(check_error("ollama", ""), error);
    }
    const testing::RefusingPort stopped;
    save_provider("ollama", stopped.url());
    EXPECT_TRUE(discover_error("ollama").starts_with(kOllamaDown));

    // An answer whose body breaks off is no unreachable server.
    testing::RawHttpServer cut([](testing::RawHttpServer&, int fd, const std::string&) {
        testing::RawHttpServer::write_all(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"models\"");
    });
    save_provider("ollama", cut.url(""));
    const std::string cut_error = discover_error("ollama");
    EXPECT_TRUE(cut_error.starts_with(parse) && cut_error.size() > parse.size()) << cut_error;

    // A listing without end, or one announced far past the limit, is read no further than it.
    testing::RawHttpServer endless(testing::endless_answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"models\":[]"));
    testing::RawHttpServer announced([](testing::RawHttpServer& self, int fd, const std::string&) {
        testing::RawHttpServer::write_all(fd,
                                          "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n");
        self.wait_for_release();
    });
    for (testing::RawHttpServer* server : {&endless, &announced}) {
        save_provider("ollama", server->url(""));
        EXPECT_EQ(discover_error("ollama"), parse + "the reply is larger than 4 MiB");
        EXPECT_EQ(check_error("ollama", ""), parse + "the reply is larger than 4 MiB");
    }
    // Releases the held connection only after both checks have failed.
    announced.release();
}

// The chunked body ends, but the trailer lines never do, so only the 256 KiB header bound stops
// the read.
TEST_F(OllamaDiscovery, TrailersWithoutEndFailAtTheHeaderLimit) {
    testing::RawHttpServer endless(testing::endless_trailers(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        R"({"models":[]})"));
    save_provider("ollama", endless.url(""));
    // Short bounds: a client that reads the trailers on fails at the bound rather than hangs.
    const auto error_of = [&](const auto& command) {
        try {
            command();
        } catch (const ProviderError& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    const std::string text =
        "Could not parse Ollama model list: the reply's headers are larger than 256 KiB";
    EXPECT_EQ(error_of([&] { discover_provider_models(state(), "ollama", 2s); }), text);
    EXPECT_EQ(error_of([&] { validate_provider_connection(state(), "ollama", "", 2s); }), text);
    // A check that judges the head alone never reaches the trailers.
    save_provider("openai", endless.url(""), "key");
    EXPECT_EQ(validate_provider_connection(state(), "openai", "", 2s).message,
              "OpenAI connection looks good.");
}

TEST_F(ConnectionCheck, AnEndlessBodyIsNeverRead) {
    // Status line and then a body without end; the check must return without reading it.
    testing::RawHttpServer endless(testing::endless_answer("HTTP/1.1 200 OK\r\n\r\n"));
    save_provider("openai", endless.url(""), "key");
    EXPECT_EQ(validate_provider_connection(state(), "openai", "", 5s).message,
              "OpenAI connection looks good.");
}

// The invoke program takes a JSON argument, decodes "payload" strictly, and prints "ok " or "err "
// with the result.
TEST(ProviderCommands, DecodeTheirPayloads) {
    TempHome home;
    const auto invoke = [&](const std::string& command, const std::string& args) {
        return testing::run_program({VELTRIN_INVOKE_PATH, command, args},
                                    {{"HOME", home.path().string()}})
            .out;
    };
    EXPECT_EQ(invoke("validate_setup_provider", R"({"payload":{"provider_type":"openai"}})"),
              "err invalid args `payload` for command `validate_setup_provider`: missing field "
              "`api_key`\n");
    // A payload naming provider_type twice is refused.
    EXPECT_EQ(invoke("discover_setup_provider_models",
                     R"({"payload":{"provider_type":"deepseek","provider_type":"x"}})")
                  .rfind("err ", 0),
              0u);
    // " DeepSeek " is trimmed and case-folded, and the preset's models come back ordered by name,
    // R1 before V3.
    EXPECT_EQ(
        invoke("discover_setup_provider_models", R"({"payload":{"provider_type":" DeepSeek "}})"),
        "ok [{\"id\":\"deepseek-r1\",\"name\":\"DeepSeek R1\"},{\"id\":\"deepseek-chat\","
        "\"name\":\"DeepSeek V3\"}]\n");
    EXPECT_EQ(invoke("validate_setup_provider",
                     R"({"payload":{"provider_type":"anthropic","api_key":""}})"),
              "err Enter an API key before testing this provider\n");
}

}  // namespace
}  // namespace veltrin

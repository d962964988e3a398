/*
 * Lists the models of an Ollama server. A saved address is reduced to the server root, "/api/tags"
 * is appended, and one GET is sent, with a bearer token when a key is given. ListingBody collects
 * the body only after a successful status. The body is then parsed into tag records and turned
 * into (id, name) pairs sorted by lower-cased name. Every failure along the way, from creating the
 * client to parsing, leaves as a ProviderError whose text the page shows.
 */
#include "providers/ollama_models.h"

#include <algorithm>
#include <array>

#include "common/http_status.h"
#include "common/json_record.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "providers/provider_error.h"

namespace veltrin {

namespace {

// The address used when the given one is blank or reduces to nothing once suffixes are cut.
constexpr std::string_view kLocalOllama = "http://localhost:11434";
// Ends with a space so that the client's own error text can follow directly.
constexpr std::string_view kUnreachable =
    "Could not reach Ollama. Make sure the Ollama app or service is running on this machine. ";

// One entry of the answer's "models" array: "model" must be present, and a missing "name" leaves
// it empty.
struct OllamaTagModel {
    std::string model;
    std::string name;

    static OllamaTagModel from_json(const json::Value& value) {
        OllamaTagModel entry;
        json::read_record(
            value, "OllamaTagModel",
            {json::required("model", entry.model), json::optional("name", entry.name)});
        return entry;
    }
};

// With "models" read as optional, an answer object without that key gives an empty list instead of
// an error.
struct OllamaTagsResponse {
    std::vector<OllamaTagModel> models;

    static OllamaTagsResponse from_json(const json::Value& value) {
        OllamaTagsResponse response;
        json::read_record(value, "OllamaTagsResponse", {json::optional("models", response.models)});
        return response;
    }
};

// Keeps the body of a successful answer only; a failed status is judged without reading on.
class ListingBody : public HttpBodySink {
  public:
    // Returning false on a failed status means the body is not read; discover_ollama_models then
    // reports the status from the head.
    bool on_head(const HttpResponseHead& head) override { return head.success(); }
    bool on_data(std::string_view chunk) override {
        text.append(chunk);
        return true;
    }
    std::string text;
};

void cut_trailing_slashes(std::string& text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string normalize_ollama_base_url(std::string_view address) {
    std::string base = trim(address);
    cut_trailing_slashes(base);
    if (base.empty())
        return std::string(kLocalOllama);
    // Suffixes are matched on a lower-cased copy but cut from the original, so the rest of the
    // address keeps its case.
    const std::string lower = ascii_lower(base);
    for (const std::string_view suffix : {"/v1/models", "/api/tags", "/v1", "/api"}) {
        if (lower.ends_with(suffix)) {
            base.resize(base.size() - suffix.size());
            break;
        }
    }
    cut_trailing_slashes(base);
    return base.empty() ? std::string(kLocalOllama) : base;
}

// Each entry is paired with its lower-cased name as a sort key. The stable sort keeps the server's
// order among names that differ only in case.
std::vector<ModelPair> parse_ollama_models(std::string_view body) {
    const OllamaTagsResponse response = json::read_text<OllamaTagsResponse>(body);
    struct Listed {
        ModelPair model;
        std::string sort_key;
    };
    std::vector<Listed> listed;
    for (const OllamaTagModel& entry : response.models) {
        std::string id = trim(entry.model);
        if (id.empty())
            continue;
        // The name is not trimmed; only a blank name is replaced by the trimmed id.
        std::string name = is_blank(entry.name) ? id : entry.name;
        std::string sort_key = to_lower(name);
        listed.push_back({{std::move(id), std::move(name)}, std::move(sort_key)});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.sort_key < b.sort_key; });
    std::vector<ModelPair> models;
    models.reserve(listed.size());
    for (Listed& item : listed)
        models.push_back(std::move(item.model));
    return models;
}

std::vector<ModelPair> discover_ollama_models(std::string_view base_url, std::string_view api_key,
                                              std::chrono::milliseconds timeout) {
    std::string url = normalize_ollama_base_url(base_url);
    cut_trailing_slashes(url);
    // The listing path is appended to the root, so any suffix the user saved is replaced rather
    // than doubled.
    url += "/api/tags";

    HttpClientOptions options;
    options.timeout = timeout;
    // An optional lets a failure to construct the client be caught and rewrapped while the client
    // is still used after the try block.
    std::optional<HttpClient> client;
    try {
        client.emplace(options);
    } catch (const HttpClientError& e) {
        throw ProviderError(std::string("Could not create HTTP client: ") + e.what());
    }
    HttpRequest request = HttpRequest::get(std::move(url));
    const std::string key = trim(api_key);
    if (!key.empty())
        request.bearer(key);

    ListingBody body;
    const HttpExchange exchange = client->send(request, body);
    // The checks run in this order: no answer at all means the server is unreachable; an answer
    // with a failed status reports that status; a body that did not arrive completely is a parse
    // failure. Only a complete, successful body is parsed.
    if (!exchange.answered())
        throw ProviderError(std::string(kUnreachable) + exchange.error);
    if (!exchange.head->success()) {
        throw ProviderError("Ollama returned HTTP " + http_status_text(exchange.head->status) +
                            " while listing models.");
    }
    if (exchange.outcome != HttpOutcome::complete)
        throw ProviderError("Could not parse Ollama model list: " + exchange.error);
    // json::Error and any other exception thrown while parsing become a ProviderError with the
    // same prefix.
    try {
        return parse_ollama_models(body.text);
    } catch (const std::exception& e) {
        throw ProviderError(std::string("Could not parse Ollama model list: ") + e.what());
    }
}

}  // namespace veltrin

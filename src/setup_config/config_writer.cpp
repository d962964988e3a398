/*
 * Saves the setup wizard's answers into the configuration file. save_setup_config_file normalises
 * the payload, reads the file once into a SaveBase, checks the choices in a fixed order and makes
 * the workspace and config folders. It then merges each setting into the existing TOML tree
 * through one DocumentMerge, so keys it does not set survive. The tree is emitted, the old text is
 * copied aside when it did not parse or the merge lost values, and the new text replaces the file;
 * each refusal reaches the page as a SetupSaveError.
 */
#include "setup_config/config_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/atomic_file.h"
#include "common/file_system.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/timestamps.h"
#include "host/app_state.h"
#include "setup_config/config_document.h"
#include "setup_config/discord_users.h"
#include "setup_config/existing_config.h"
#include "setup_config/models_snapshot.h"
#include "setup_config/password_hash.h"
#include "setup_config/server_port.h"
#include "setup_config/toml_emitter.h"

namespace veltrin {

namespace {

constexpr const char* kDefaultBind = "127.0.0.1";
// Used only when OpenAI sign-in is chosen without a model; every other empty choice takes the
// preset's default_model.
constexpr const char* kSignInDefaultModel = "gpt-5.3-codex";

// The wizard's choices in the form they are checked and saved in.
struct Choices {
    std::string provider_id;
    std::string model;
    bool sign_in = false;
    std::string workspace;
    std::string password;
};

// Provider and auth mode are matched after trimming and lower-casing, so " OAuth " selects
// sign-in; the password is trimmed too, so surrounding spaces never reach the hash.
Choices normalise(const SetupConfigPayload& payload) {
    Choices choices;
    choices.provider_id = to_lower(trim(payload.provider_type));
    choices.model = trim(payload.model);
    choices.sign_in = to_lower(trim(payload.auth_mode)) == "oauth";
    choices.workspace = trim(payload.workspace_path);
    choices.password = trim(payload.password);
    return choices;
}

bool lists_model(const std::vector<ModelPair>& models, std::string_view id) {
    return std::any_of(models.begin(), models.end(),
                       [&](const ModelPair& model) { return model.first == id; });
}

// The models the wizard's catalogue offers for the provider: the preset's own and the catalogue
// snapshot's. The local Ollama server names its own models, which the wizard offers as they come.
bool model_is_offered(const ProviderPreset& preset, std::string_view model) {
    // Any model name is accepted for this preset, without consulting either list.
    if (preset.id == "ollama")
        return true;
    if (lists_model(preset.models, model))
        return true;
    const SnapshotCatalog& catalog = models_snapshot_catalog();
    const auto provider = catalog.find(preset.id);
    return provider != catalog.end() && lists_model(snapshot_models(provider->second), model);
}

// The model to save, or the refusal.
std::string chosen_model(const Choices& choices, const ProviderPreset& preset) {
    // An empty choice takes a default without the catalogue check that a named model gets.
    if (choices.model.empty()) {
        if (choices.provider_id == "openai" && choices.sign_in)
            return kSignInDefaultModel;
        return preset.default_model;
    }
    if (!model_is_offered(preset, choices.model))
        throw SetupSaveError("Selected model is not available for this provider");
    return choices.model;
}

void set_server(DocumentMerge& merge, toml::table& server,
                const std::optional<ExistingConfig>& view, const SetupConfigPayload& payload,
                const std::string& password_hash) {
    // A saved, non-blank bind address is kept in trimmed form; otherwise, or when no view could be
    // read, the loopback default is written.
    const bool saved_bind = view && !is_blank(view->server.bind);
    merge.set(server, "bind", saved_bind ? trim(view->server.bind) : kDefaultBind);
    merge.set(server, "port", static_cast<int64_t>(server_port(view)));
    // With protection off the hash is empty, and that empty string is what the file gets.
    merge.set(server, "password", password_hash);
    merge.set(server, "password_enabled", payload.password_enabled);
}

void set_voice(DocumentMerge& merge, toml::table& voice, const SetupConfigPayload& payload) {
    // Modes are compared exactly: any value but "local" means the browser provider.
    const bool local_stt = payload.stt_mode == "local";
    const bool local_tts = payload.tts_mode == "local";
    merge.set(voice, "enabled", local_stt || local_tts);
    merge.set(voice, "stt_provider", local_stt ? "whisper-local" : "browser");
    merge.set(voice, "tts_provider", local_tts ? "piper-local" : "browser");
    merge.set(voice, "language",
              payload.tts_piper_language.empty() ? std::string("en") : payload.tts_piper_language);
    merge.set(voice, "whisper_model",
              local_stt && !payload.stt_whisper_model.empty() ? payload.stt_whisper_model
                                                              : std::string("base"));
    // Without a local voice no call is made, so a piper_voice already in the file stays as it was.
    if (local_tts && !payload.tts_piper_voice.empty())
        merge.set(voice, "piper_voice", payload.tts_piper_voice);
}

void set_discord(DocumentMerge& merge, toml::table& discord, const SetupConfigPayload& payload) {
    toml::array users;
    for (const int64_t id : parse_discord_user_ids(payload.discord_allowed_users))
        users.push_back(id);
    merge.set(discord, "enabled", true);
    merge.set(discord, "token", payload.discord_token);
    // The new array replaces the whole list with the ids parse_discord_user_ids yields from the
    // text.
    merge.set(discord, "allowed_users", std::move(users));
}

bool is_string_equal(const toml::table& table, std::string_view key, std::string_view expected) {
    // toml++ gives null for a missing key or one holding another type, so an entry whose value is
    // not a string never matches.
    const auto* value = table.get_as<std::string>(key);
    return value != nullptr && value->get() == expected;
}

// "Failed to save config: <file>: <the system's reason>": the page shows the text alone, so it
// names the file it is about.
SetupSaveError save_failure(const std::filesystem::path& config_path, const std::string& reason) {
    return SetupSaveError("Failed to save config: " + path_to_text(config_path) + ": " + reason);
}

// The one read of the file that a save makes before it writes: the TOML tree to merge into and
// the typed view both come from it, so they cannot disagree. A read failure is kept until the
// save gets to the document, so the checks before it answer as they would without it.
struct SaveBase {
    // document is none only when reading threw, and read_failure then holds the error text.
    std::optional<ExistingDocument> document;
    std::string read_failure;
    std::optional<ExistingConfig> view;
};

SaveBase read_save_base(const std::filesystem::path& config_path) {
    SaveBase base;
    try {
        base.document = load_existing_document(config_path);
    } catch (const OsError& e) {
        base.read_failure = e.what();
        return base;
    }
    // There is no view without a parsed table, so checks that take the view treat an unparsable
    // file like a missing one.
    if (base.document->table)
        base.view = existing_config_from_table(*base.document->table);
    return base;
}

// Text that is not a TOML document, and a document whose values the save replaced by ones of
// another type or by an entry without them, is copied aside before the file is replaced, so the
// agent core's other settings survive a typo. Answers the copy's path.
std::filesystem::path keep_what_the_save_loses(const std::filesystem::path& config_path,
                                               const std::string& old_text, const timespec& now) {
    try {
        return keep_aside(config_path, old_text, now);
    } catch (const OsError& e) {
        throw save_failure(config_path, e.what());
    }
}

}  // namespace

toml::table provider_value(std::string_view provider_id, std::string_view api_key,
                           std::string_view base_url, std::string_view model, bool sign_in,
                           const ProviderPreset& preset) {
    toml::table entry;
    entry.insert_or_assign("provider_type", provider_id);
    entry.insert_or_assign("api_key", api_key);
    entry.insert_or_assign("base_url", base_url);
    entry.insert_or_assign("model", model);
    // An API-key entry carries only the four common fields.
    if (!sign_in)
        return entry;
    entry.insert_or_assign("auth_type", "oauth");
    // A blank client id is left out; the other OAuth fields are written whenever the preset has
    // them.
    if (preset.oauth_client_id && !is_blank(*preset.oauth_client_id))
        entry.insert_or_assign("oauth_client_id", *preset.oauth_client_id);
    if (preset.oauth_authorization_url)
        entry.insert_or_assign("oauth_authorization_url", *preset.oauth_authorization_url);
    if (preset.oauth_token_url)
        entry.insert_or_assign("oauth_token_url", *preset.oauth_token_url);
    if (!preset.oauth_scopes.empty()) {
        toml::array scopes;
        for (const std::string& scope : preset.oauth_scopes)
            scopes.push_back(scope);
        entry.insert_or_assign("oauth_scopes", std::move(scopes));
    }
    return entry;
}

toml::table default_workspace_value(std::string_view workspace_path, std::string_view saved_at) {
    toml::table entry;
    entry.insert_or_assign("id", "default");
    entry.insert_or_assign("name", "Default Workspace");
    entry.insert_or_assign("path", workspace_path);
    entry.insert_or_assign("description", "Default working directory");
    entry.insert_or_assign("permission", "read_write");
    // Both timestamps take the save time, so each save refreshes created_at as well as last_used.
    entry.insert_or_assign("created_at", saved_at);
    entry.insert_or_assign("last_used", saved_at);
    return entry;
}

void update_default_workspace(DocumentMerge& merge, toml::table& agent,
                              std::string_view workspace_path, std::string_view saved_at) {
    // Only the entry whose id is the string "default" is merged; other entries in agent.workspaces
    // are left alone.
    merge.merge_array_entry(
        agent, "workspaces", default_workspace_value(workspace_path, saved_at),
        [](const toml::table& entry) { return is_string_equal(entry, "id", "default"); });
}

SetupState save_setup_config_file(AppState& state, SetupConfigPayload payload) {
    const Choices choices = normalise(payload);
    const std::filesystem::path& config_path = state.config_path;
    SaveBase base = read_save_base(config_path);
    const std::optional<ExistingConfig>& view = base.view;
    const std::string api_key =
        choices.sign_in ? std::string()
                        : resolve_provider_api_key(view, choices.provider_id, payload.api_key);

    // The checks run in this order (provider, workspace, API key, password, model), and the first
    // that fails is thrown before any folder is made.
    const std::optional<ProviderPreset> preset = provider_preset(choices.provider_id);
    if (!preset)
        throw SetupSaveError("Unsupported provider selected");
    if (choices.workspace.empty())
        throw SetupSaveError("Choose a workspace folder before continuing");
    if (!choices.sign_in && preset->api_key_required && api_key.empty())
        throw SetupSaveError("Enter an API key to continue");
    if (payload.password_enabled && choices.password.empty())
        throw SetupSaveError("Enter a password or turn password protection off");
    const std::string model = chosen_model(choices, *preset);

    // Folders are made before a read failure is raised below, so they can exist after a save that
    // then fails.
    if (const int error = create_folder_with_parents(choices.workspace); error != 0)
        throw SetupSaveError("Failed to create workspace folder: " + os_error_text(error));
    const std::filesystem::path config_folder = config_path.parent_path();
    // A bare file name has an empty parent, and there is nothing to create.
    if (const int error = config_folder.empty() ? 0 : create_folder_with_parents(config_folder);
        error != 0)
        throw SetupSaveError("Failed to create config folder: " + os_error_text(error));

    std::string password_hash;
    if (payload.password_enabled) {
        try {
            password_hash = hash_password(choices.password);
        } catch (const PasswordHashError& e) {
            throw SetupSaveError(std::string("Failed to hash password: ") + e.what());
        }
    }

    // A file that cannot be read is left alone.
    if (!base.document)
        throw save_failure(config_path, base.read_failure);
    // Text that exists but did not parse gives an empty root, so without the copy made below the
    // whole old file would be overwritten.
    const bool unparsable = base.document->text && !base.document->table;
    // The table is moved out; only the document's text is used after this.
    toml::table root = std::move(ensure_table(base.document->table));

    // One moment stamps the workspace entry and names any kept copy.
    const timespec now = current_utc_time();
    DocumentMerge merge;
    // Every change goes through this one DocumentMerge, so lost_old_values afterwards covers all
    // of them.
    merge.set(root, "default_provider", choices.provider_id);
    merge.set(root, "default_model", model);
    set_server(merge, merge.child_table(root, "server"), view, payload, password_hash);
    // The entry matched is the one whose provider_type equals the chosen id; entries for other
    // providers stay.
    merge.merge_array_entry(root, "providers",
                            provider_value(choices.provider_id, api_key, preset->base_url, model,
                                           choices.sign_in, *preset),
                            [&](const toml::table& entry) {
                                return is_string_equal(entry, "provider_type", choices.provider_id);
                            });
    toml::table& agent = merge.child_table(root, "agent");
    merge.set(agent, "workspace", choices.workspace);
    merge.set(agent, "active_workspace", "default");
    update_default_workspace(merge, agent, choices.workspace, rfc3339_utc(now));
    set_voice(merge, merge.child_table(root, "voice"), payload);
    // Without both the enabled switch and a token, the discord table is not touched at all.
    if (payload.discord_enabled && !payload.discord_token.empty())
        set_discord(merge, merge.child_table(root, "discord"), payload);

    std::string text;
    try {
        // Emitting comes before the copy and the write, so a serialization failure leaves the disk
        // unchanged.
        text = emit_toml(root);
    } catch (const TomlEmitError& e) {
        throw SetupSaveError(std::string("Failed to serialize config: ") + e.what());
    }
    std::optional<std::filesystem::path> kept_copy;
    // The copy is made before the file is replaced; if it cannot be made, the save stops with the
    // old file as it was.
    if (unparsable || merge.lost_old_values())
        kept_copy = keep_what_the_save_loses(config_path, *base.document->text, now);
    try {
        write_file_atomically(config_path, text, 0600);
    } catch (const OsError& e) {
        // The file is as it was, so the copy of it only takes room, on a disk that may well be
        // full: each retry would leave one more.
        if (kept_copy)
            ::unlink(kept_copy->c_str());
        throw save_failure(config_path, e.what());
    }
    add_log(state, "info", "Saved launcher setup to " + path_to_text(config_path));
    // The state is recomputed after the save, so what is returned reflects the file just written.
    return compute_setup_state(state);
}

}  // namespace veltrin

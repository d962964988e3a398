#include "voice/voice_install.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/file_lock.h"
#include "common/file_system.h"
#include "common/os_error.h"
#include "common/paths.h"
#include "common/temp_file_sweep.h"
#include "common/text.h"
#include "voice/piper_files.h"
#include "voice/staged_file.h"
#include "voice/stream_download.h"
#include "voice/tar_extract.h"
#include "voice/voice_error.h"
#include "voice/voice_files.h"
#include "voice/voice_stray_sweep.h"

namespace veltrin {

namespace fs = std::filesystem;

namespace {

// Both installs would share the archive and the unpack folder, so one waits for the other: the
// mutex among our own threads, the lock file among processes (another launcher, a tool).
std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The release archive and the folder it is unpacked into serve one install only. They go when
// it ends, whether it worked or not, so that a failed unpacking or copy (a full disk, most
// likely) gives the space back and the next install starts clean; what an earlier install that
// was killed left goes before the download, which needs the room.
class UnpackScratch {
  public:
    explicit UnpackScratch(const fs::path& voice_dir)
        : archive_(voice_dir / kPiperArchiveName), unpack_(voice_dir / kPiperExtractFolderName) {
        remove();
    }
    ~UnpackScratch() { remove(); }
    UnpackScratch(const UnpackScratch&) = delete;
    UnpackScratch& operator=(const UnpackScratch&) = delete;

    const fs::path& archive() const { return archive_; }
    const fs::path& unpack() const { return unpack_; }

  private:
    void remove() const noexcept {
        std::error_code ignored;
        fs::remove(archive_, ignored);
        fs::remove_all(unpack_, ignored);
    }

    fs::path archive_;
    fs::path unpack_;
};

class Installer {
  public:
    Installer(fs::path voice_dir, const VoiceInstallSettings& settings,
              const VoiceProgressSink& progress)
        : dir_(std::move(voice_dir)), settings_(settings), progress_(progress) {}

    void whisper(const std::string& requested_model) {
        if (!is_usable_component_id(requested_model)) {
            throw VoiceError(
                "Invalid Whisper model id: it must not contain \"/\" or a NUL character.");
        }
        if (!check_whisper_installed().installed) {
            send("whisper", "downloading_binary", 0.0f, "Downloading Whisper binary...");
            throw VoiceError(
                "Automatic Whisper binary installation is only supported on Windows. Please "
                "install whisper.cpp manually.");
        }
        const std::string model = requested_model.empty() ? "base" : requested_model;
        const fs::path model_file = dir_ / whisper_model_file_name(model);
        if (!path_exists(model_file)) {
            send("whisper", "downloading_model", 0.3f,
                 "Downloading Whisper " + model + " model...");
            download(whisper_model_url(settings_.locations, model), model_file, "whisper",
                     "downloading_model", 0.3f, 0.65f);
        }
        send("whisper", "complete", 0.95f, "Whisper ready!");
    }

    void piper(const std::string& voice) {
        if (!is_usable_component_id(voice)) {
            throw VoiceError(
                "Invalid Piper voice id: it must not contain \"/\" or a NUL character.");
        }
        if (!voice_id_keeps_its_location(voice)) {
            throw VoiceError("Invalid Piper voice id: none of its parts may be \".\" or \"..\".");
        }
        if (!check_piper_installed().installed)
            install_program();
        if (!voice.empty()) {
            const fs::path voice_file = dir_ / piper_voice_file_name(voice);
            if (!path_exists(voice_file)) {
                send("piper", "downloading_voice", 0.3f, "Downloading voice " + voice + "...");
                const std::string url = voice_id_to_hf_url(settings_.locations, voice);
                download(url, voice_file, "piper", "downloading_voice", 0.3f, 0.65f);
                try {
                    download(url + ".json", dir_ / piper_voice_config_file_name(voice), "piper",
                             "downloading_voice_config", 0.95f, 0.04f);
                } catch (const VoiceSaveError&) {
                    // The server has the settings file but the folder cannot take it. The voice
                    // goes too: no later install would fetch the settings of a voice in place.
                    std::error_code ignored;
                    fs::remove(voice_file, ignored);
                    throw;
                } catch (const VoiceError&) {
                    // The voice works without its settings file; the agent core uses defaults.
                }
            }
        }
        send("piper", "complete", 1.0f, "Piper ready!");
    }

  private:
    void install_program() {
        send("piper", "downloading_binary", 0.0f, "Downloading Piper binary...");
        const UnpackScratch scratch(dir_);
        const std::string digest =
            download(settings_.locations.piper_release_archive_url, scratch.archive(), "piper",
                     "downloading_binary", 0.0f, 0.25f, true);
        if (digest != to_lower(trim(settings_.locations.piper_release_archive_digest))) {
            throw VoiceError(
                "The downloaded Piper archive does not match its expected SHA-256 digest.");
        }
        std::error_code ignored;
        fs::create_directories(scratch.unpack(), ignored);
        extract_tar_gz(scratch.archive(), scratch.unpack());
        install_piper_files(scratch.unpack() / "piper", dir_);
    }

    // Only the program's archive has a digest to check.
    std::string download(std::string url, fs::path dest, std::string model_id, std::string stage,
                         float offset, float range, bool want_digest = false) {
        return stream_download(
            {std::move(url), std::move(dest), std::move(model_id), std::move(stage), offset, range,
             settings_.min_rate_window, want_digest, settings_.min_bytes_per_second},
            progress_);
    }

    void send(std::string model_id, std::string stage, float progress, std::string message) {
        progress_(
            VoiceProgress{std::move(model_id), std::move(stage), progress, std::move(message)});
    }

    fs::path dir_;
    const VoiceInstallSettings& settings_;
    const VoiceProgressSink& progress_;
};

}  // namespace

VoiceStatus install_voice(const VoiceInstallPayload& request, const VoiceInstallSettings& settings,
                          const VoiceProgressSink& progress) {
    const std::lock_guard<std::mutex> one_at_a_time(install_mutex());
    const std::optional<fs::path> dir = get_voice_dir();
    if (!dir)
        throw VoiceError("Could not determine home directory");
    if (const int error = create_folder_with_parents(*dir); error != 0)
        throw VoiceError("Failed to create voice dir: " + os_error_text(error));
    std::optional<FileLock> folder_lock;
    try {
        folder_lock.emplace(lock_file_for(*dir));
    } catch (const OsError& e) {
        throw VoiceError(std::string("Failed to lock voice dir: ") + e.what());
    }
    // Partial files of an install that was killed go before they pile up.
    remove_stray_temp_files_of(*dir / kStagedFileStem);
    remove_stray_voice_entries(*dir);
    Installer installer(*dir, settings, progress);
    if (request.install_whisper)
        installer.whisper(request.whisper_model);
    if (request.install_piper)
        installer.piper(request.piper_voice);
    return check_voice_status();
}

}  // namespace veltrin

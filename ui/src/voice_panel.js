  // ---- Voice panel ----

  // The wizard's voice step and the dashboard's voice panel: local speech-to-text (Whisper) and
  // text-to-speech (Piper) choices, their installed state, and installs with a progress bar.

  const WHISPER_MODELS = [
    { id: 'tiny', name: 'Tiny', size: '75 MB', note: 'Fastest' },
    { id: 'base', name: 'Base', size: '142 MB', note: 'Balanced' },
    { id: 'small', name: 'Small', size: '466 MB', note: 'Accurate' },
    { id: 'medium', name: 'Medium', size: '1.5 GB', note: 'Best accuracy' },
  ];

  const PIPER_VOICES = {
    en: [
      { id: 'en_US-libritts-high', name: 'LibriTTS', quality: 'high' },
      { id: 'en_US-lessac-medium', name: 'Lessac', quality: 'medium' },
      { id: 'en_US-amy-medium', name: 'Amy', quality: 'medium' },
      { id: 'en_GB-semaine-medium', name: 'Semaine', quality: 'medium' },
    ],
    de: [{ id: 'de_DE-thorsten-medium', name: 'Thorsten', quality: 'medium' }],
    fr: [{ id: 'fr_FR-siwis-medium', name: 'Siwis', quality: 'medium' }],
    es: [{ id: 'es_ES-sharvard-medium', name: 'Sharvard', quality: 'medium' }],
  };

  const PIPER_LANGUAGES = [
    ['en', 'English'],
    ['de', 'German'],
    ['fr', 'French'],
    ['es', 'Spanish'],
  ];

  const DEFAULT_WHISPER_MODEL = 'base';
  const DEFAULT_PIPER_VOICE = 'en_US-libritts-high';
  const VOICE_PROGRESS_HIDE_MS = 2000;

  // The voice fields of the wizard's state, with their initial values where the wizard has none.
  const VOICE_WIZARD_DEFAULTS = {
    stt_mode: 'browser',
    stt_whisper_model: DEFAULT_WHISPER_MODEL,
    tts_mode: 'browser',
    tts_piper_language: 'en',
    tts_piper_voice: DEFAULT_PIPER_VOICE,
  };

  state.voiceUnlisten = null;

  function voiceWizard() {
    if (!state.wizard) state.wizard = {};
    for (const [key, value] of Object.entries(VOICE_WIZARD_DEFAULTS)) {
      if (state.wizard[key] === undefined) state.wizard[key] = value;
    }
    return state.wizard;
  }

  function modeToggleMarkup(id, localLabel) {
    return `
      <div class="voice-mode-toggle" id="${id}">
        <button type="button" class="voice-mode-btn active" data-mode="browser">Browser built-in</button>
        <button type="button" class="voice-mode-btn" data-mode="local">${localLabel}</button>
      </div>`;
  }

  function progressMarkup(prefix, label) {
    return `
      <div class="voice-progress hidden" id="voice-${prefix}-progress-wrap">
        <div class="voice-progress-label" id="voice-${prefix}-progress-label">${label}</div>
        <div class="voice-progress-row">
          <div class="voice-progress-bar"><div class="voice-progress-fill" id="voice-${prefix}-progress-fill"></div></div>
          <span class="voice-progress-text" id="voice-${prefix}-progress-text">0%</span>
        </div>
      </div>`;
  }

  const VOICE_STEP_MARKUP = `
    <h2 class="wizard-heading">Voice setup <span class="badge">Optional</span></h2>
    <p class="wizard-lead">Install local speech recognition and text-to-speech. You can skip and set this up later from the dashboard.</p>
    <div class="voice-section">
      <h3 class="voice-section-title">Speech-to-text (STT)</h3>
      ${modeToggleMarkup('stt-mode-toggle', 'Whisper (local)')}
      <div class="voice-cards hidden" id="stt-model-cards"></div>
    </div>
    <div class="voice-section">
      <h3 class="voice-section-title">Text-to-speech (TTS)</h3>
      ${modeToggleMarkup('tts-mode-toggle', 'Piper (local)')}
      <div class="voice-local-options hidden" id="tts-local-options">
        <label class="voice-field">
          <span class="voice-field-label">Language</span>
          <select id="tts-lang-select">
            ${PIPER_LANGUAGES.map(([code, name]) => `<option value="${code}">${name}</option>`).join('')}
          </select>
        </label>
        <div class="voice-cards" id="tts-voice-cards"></div>
      </div>
    </div>
    <div class="voice-download hidden" id="voice-download-section">
      ${progressMarkup('wiz', 'Preparing...')}
      <div class="voice-download-actions">
        <button type="button" class="btn secondary" id="btn-download-voice">Download now</button>
        <span class="voice-ready hidden" id="voice-wiz-ready">✓ Voice installed</span>
      </div>
    </div>`;

  const VOICE_PANEL_MARKUP = `
    <div class="voice-header">
      <h3 class="voice-title">Voice</h3>
      <span class="voice-chip" id="voice-status-chip">Not set up</span>
    </div>
    <div class="info-rows">
      <div class="info-row"><span class="info-label">STT</span><span class="info-value" id="voice-stt-status">-</span></div>
      <div class="info-row"><span class="info-label">TTS</span><span class="info-value" id="voice-tts-status">-</span></div>
    </div>
    ${progressMarkup('dash', 'Downloading...')}
    <button type="button" class="btn ghost" id="btn-install-voice-dash">Install Voice Models</button>`;

  // Fills the wizard's voice step and the dashboard's voice panel, then looks their parts up.
  function renderVoiceMarkup() {
    const step = byId('wizard-voice-step');
    if (step && !step.hasChildNodes()) step.innerHTML = VOICE_STEP_MARKUP;
    const panel = byId('voice-panel');
    if (panel && !panel.hasChildNodes()) panel.innerHTML = VOICE_PANEL_MARKUP;
    Object.assign(els, {
      sttModeToggle: byId('stt-mode-toggle'),
      sttModelCards: byId('stt-model-cards'),
      ttsModeToggle: byId('tts-mode-toggle'),
      ttsLocalOptions: byId('tts-local-options'),
      ttsLangSelect: byId('tts-lang-select'),
      ttsVoiceCards: byId('tts-voice-cards'),
      voiceDownloadSection: byId('voice-download-section'),
      btnDownloadVoice: byId('btn-download-voice'),
      voiceWizReady: byId('voice-wiz-ready'),
      voiceStatusChip: byId('voice-status-chip'),
      voiceSttStatus: byId('voice-stt-status'),
      voiceTtsStatus: byId('voice-tts-status'),
      btnInstallVoiceDash: byId('btn-install-voice-dash'),
    });
  }

  // ---- Choices ----

  function setModeButtons(toggle, mode) {
    if (!toggle) return;
    for (const button of $$('.voice-mode-btn', toggle)) {
      button.classList.toggle('active', button.dataset.mode === mode);
    }
  }

  function updateVoiceDownloadSection() {
    const wizard = voiceWizard();
    setHidden(els.voiceDownloadSection, wizard.stt_mode !== 'local' && wizard.tts_mode !== 'local');
  }

  function voiceCardMarkup(dataName, id, selected, name, detail) {
    return `<button type="button" class="voice-model-card${selected ? ' selected' : ''}" data-${dataName}="${escapeHtml(id)}">`
      + `<span class="voice-card-name">${escapeHtml(name)}</span>`
      + `<span class="voice-card-detail">${escapeHtml(detail)}</span></button>`;
  }

  function renderWhisperModelCards() {
    if (!els.sttModelCards) return;
    const chosen = voiceWizard().stt_whisper_model;
    els.sttModelCards.innerHTML = WHISPER_MODELS.map((model) =>
      voiceCardMarkup('model', model.id, model.id === chosen, model.name, `${model.size} — ${model.note}`),
    ).join('');
  }

  function piperVoicesFor(language) {
    return Object.prototype.hasOwnProperty.call(PIPER_VOICES, language) ? PIPER_VOICES[language] : PIPER_VOICES.en;
  }

  function renderPiperVoiceCards() {
    const wizard = voiceWizard();
    const voices = piperVoicesFor(wizard.tts_piper_language);
    if (!wizard.tts_piper_voice || !voices.some((voice) => voice.id === wizard.tts_piper_voice)) {
      wizard.tts_piper_voice = voices[0].id;
    }
    if (!els.ttsVoiceCards) return;
    els.ttsVoiceCards.innerHTML = voices.map((voice) =>
      voiceCardMarkup('voice', voice.id, voice.id === wizard.tts_piper_voice, voice.name, voice.quality),
    ).join('');
  }

  function bindModeToggle(toggle, field, localPart, renderCards) {
    on(toggle, 'click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('.voice-mode-btn') : null;
      if (!button || !toggle.contains(button)) return;
      const mode = button.dataset.mode;
      voiceWizard()[field] = mode;
      setModeButtons(toggle, mode);
      setHidden(localPart, mode !== 'local');
      if (mode === 'local') renderCards();
      updateVoiceDownloadSection();
    });
  }

  function bindCardGrid(grid, dataName, field, renderCards) {
    on(grid, 'click', (event) => {
      const card = event.target instanceof Element ? event.target.closest('.voice-model-card') : null;
      if (!card || !grid.contains(card)) return;
      voiceWizard()[field] = card.dataset[dataName];
      renderCards();
    });
  }

  // Binds the wizard's voice step once at boot, and the Discord step's guide and portal button,
  // which share the step handlers' place in the boot order.
  function bindVoiceWizardEvents() {
    renderVoiceMarkup();
    const wizard = voiceWizard();
    setModeButtons(els.sttModeToggle, wizard.stt_mode);
    setModeButtons(els.ttsModeToggle, wizard.tts_mode);
    if (els.ttsLangSelect) els.ttsLangSelect.value = wizard.tts_piper_language;

    bindModeToggle(els.sttModeToggle, 'stt_mode', els.sttModelCards, renderWhisperModelCards);
    bindModeToggle(els.ttsModeToggle, 'tts_mode', els.ttsLocalOptions, renderPiperVoiceCards);
    bindCardGrid(els.sttModelCards, 'model', 'stt_whisper_model', renderWhisperModelCards);
    bindCardGrid(els.ttsVoiceCards, 'voice', 'tts_piper_voice', renderPiperVoiceCards);
    on(els.ttsLangSelect, 'change', () => {
      const fields = voiceWizard();
      fields.tts_piper_language = els.ttsLangSelect.value;
      fields.tts_piper_voice = '';
      renderPiperVoiceCards();
    });
    on(els.btnDownloadVoice, 'click', () => downloadVoice('wiz'));

    bindDiscordGuideEvents();
  }

  // ---- Installed state ----

  function engineStatusText(installed, name) {
    if (!installed) return 'Not installed';
    return nonEmptyText(name) ? `Installed (${name})` : 'Installed';
  }

  async function checkVoiceStatus() {
    let status;
    try {
      status = await invoke('check_voice_status');
    } catch (err) {
      return;
    }
    if (!status || typeof status !== 'object') return;
    const whisper = status.whisper_installed === true;
    const piper = status.piper_installed === true;
    setText(els.voiceSttStatus, engineStatusText(whisper, status.whisper_model));
    setText(els.voiceTtsStatus, engineStatusText(piper, status.piper_voice));

    const ready = whisper && piper;
    setText(els.voiceStatusChip, ready ? 'Voice ready' : 'Not installed');
    if (els.voiceStatusChip) els.voiceStatusChip.classList.toggle('ready', ready);

    const wizard = voiceWizard();
    const sttLocal = wizard.stt_mode === 'local';
    const ttsLocal = wizard.tts_mode === 'local';
    const localMissing = (sttLocal && !whisper) || (ttsLocal && !piper);
    setHidden(els.btnInstallVoiceDash, !localMissing && (whisper || piper));
    setHidden(els.voiceWizReady, !((sttLocal || ttsLocal) && !localMissing));
  }

  // ---- Install with progress ----

  function voiceInstallRequest() {
    const wizard = voiceWizard();
    return {
      install_whisper: wizard.stt_mode === 'local',
      whisper_model: wizard.stt_whisper_model || DEFAULT_WHISPER_MODEL,
      install_piper: wizard.tts_mode === 'local',
      piper_voice: wizard.tts_piper_voice || DEFAULT_PIPER_VOICE,
    };
  }

  function voiceProgressParts(prefix) {
    return {
      wrap: byId(`voice-${prefix}-progress-wrap`),
      label: byId(`voice-${prefix}-progress-label`),
      fill: byId(`voice-${prefix}-progress-fill`),
      text: byId(`voice-${prefix}-progress-text`),
      button: prefix === 'wiz' ? els.btnDownloadVoice : els.btnInstallVoiceDash,
    };
  }

  function showVoicePercent(parts, percent) {
    if (parts.fill) parts.fill.style.width = `${percent}%`;
    setText(parts.text, `${percent}%`);
  }

  // A failed install's text stays in the progress label, drawn in the error colour until the next
  // install starts.
  function showVoiceError(parts, failed) {
    if (parts.label) parts.label.classList.toggle('error', failed);
  }

  function stopFollowingVoiceProgress() {
    const unlisten = state.voiceUnlisten;
    state.voiceUnlisten = null;
    if (typeof unlisten !== 'function') return;
    try {
      Promise.resolve(unlisten()).catch(() => {});
    } catch (err) {
      // A listener that cannot be removed only delivers events nobody shows.
    }
  }

  async function followVoiceProgress(prefix, parts) {
    if (!listen) return;
    try {
      const unlisten = await listen('voice-progress', (event) => {
        const payload = event && event.payload;
        if (!payload || typeof payload !== 'object') return;
        const progress = typeof payload.progress === 'number' ? payload.progress : 0;
        const percent = Math.round(progress * 100);
        const model = typeof payload.model_id === 'string' ? payload.model_id : '';
        const stage = typeof payload.stage === 'string' ? payload.stage : '';
        setText(parts.label, `${model} — ${stage}`);
        showVoicePercent(parts, percent);
        if (stage !== 'complete') return;
        stopFollowingVoiceProgress();
        checkVoiceStatus();
        if (prefix === 'wiz') setHidden(els.voiceWizReady, false);
        setTimeout(() => setHidden(parts.wrap, true), VOICE_PROGRESS_HIDE_MS);
      });
      state.voiceUnlisten = unlisten;
    } catch (err) {
      // Without events the install still runs; the bar waits for the host's answer.
    }
  }

  async function downloadVoice(prefix) {
    const parts = voiceProgressParts(prefix === 'wiz' ? 'wiz' : 'dash');
    setDisabled(parts.button, true);
    setHidden(parts.wrap, false);
    showVoiceError(parts, false);
    setText(parts.label, 'Starting download...');
    showVoicePercent(parts, 0);
    try {
      stopFollowingVoiceProgress();
      await followVoiceProgress(prefix, parts);
      await invoke('install_voice', { payload: voiceInstallRequest() });
      await checkVoiceStatus();
    } catch (err) {
      showVoiceError(parts, true);
      setText(parts.label, `Error: ${errorText(err)}`);
    } finally {
      setDisabled(parts.button, false);
    }
  }

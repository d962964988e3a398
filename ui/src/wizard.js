  // ---- Setup wizard ----

  const WIZARD_LAST_STEP = 6;
  const DEVICE_POLL_DEFAULT_SECONDS = 5;
  const OLLAMA_ID = 'ollama';
  const DISCORD_PORTAL_URL = 'https://discord.com/developers/applications';
  const SAVE_BUTTON_TEXT = 'Save and Start VTN';
  const SIGN_IN_BUTTON_TEXT = 'Sign in with Provider';

  const wizardEls = {
    pills: $$('.wizard-pill'),
    panels: $$('.wizard-panel'),
    back: byId('wizard-back'),
    next: byId('wizard-next'),
    save: byId('wizard-save'),

    providerSearch: byId('provider-search'),
    providerSelect: byId('provider-select'),
    providerDesc: byId('provider-desc'),

    authApi: byId('provider-auth-api'),
    authSignIn: byId('provider-auth-signin'),
    authNote: byId('provider-auth-note'),
    apiKeyWrap: byId('provider-api-key-wrap'),
    keyLabel: byId('provider-key-label'),
    apiKey: byId('provider-api-key'),
    keyHelp: byId('provider-key-help'),
    signInRow: byId('provider-signin-row'),
    signInButton: byId('btn-provider-signin'),
    deviceCodeHint: byId('device-code-hint'),
    deviceCodeUrl: byId('device-code-url'),
    deviceCodeValue: byId('device-code-value'),
    deviceCodeStatus: byId('device-code-status'),
    signInHint: byId('provider-signin-hint'),
    savedKeyStatus: byId('provider-saved-key-status'),
    testResult: byId('provider-test-result'),
    testButton: byId('btn-test-provider'),

    modelSearch: byId('model-search'),
    modelSelect: byId('provider-model'),

    workspacePath: byId('workspace-path'),
    browseWorkspace: byId('btn-browse-workspace'),

    discordGuideToggle: byId('discord-guide-toggle'),
    discordGuideContent: byId('discord-guide-content'),
    discordPortal: byId('btn-open-discord-dev'),
    discordToken: byId('discord-token'),
    discordUserId: byId('discord-user-id'),
    discordEnabled: byId('discord-enabled'),

    passwordEnabled: byId('password-enabled'),
    passwordFields: byId('password-fields'),
    password: byId('password-input'),
    passwordConfirm: byId('password-confirm'),
    reviewProvider: byId('review-provider'),
    reviewModel: byId('review-model'),
    reviewWorkspace: byId('review-workspace'),
    reviewDiscord: byId('review-discord'),
    reviewConfig: byId('review-config'),

    finishProvider: byId('finish-provider'),
    finishWorkspace: byId('finish-workspace'),
    finishSecurity: byId('finish-security'),
  };

  Object.assign(state, {
    providerFilter: '',
    modelFilter: '',
    // `signature` names the choices the answer belongs to; see currentProviderValidationSignature.
    providerValidation: { status: 'idle', message: 'Test the provider before saving.', signature: '' },
    // While a device-code sign-in waits: the flow of startDeviceCodeFlow.
    devicePoll: null,
    // While a browser sign-in waits and the user has not left it: the flow of startBrowserSignIn.
    browserSignIn: null,
    wizard: {
      step: 0,
      provider_type: '',
      model: '',
      auth_mode: 'api_key',
      api_key: '',
      workspace_path: '',
      password_enabled: true,
      password: '',
      confirm_password: '',
      stt_mode: 'browser',
      stt_whisper_model: 'base',
      tts_mode: 'browser',
      tts_piper_language: 'en',
      tts_piper_voice: 'en_US-libritts-high',
      discord_enabled: false,
      discord_token: '',
      discord_user_id: '',
    },
  });

  // The host of this launcher offers the page no way to open an address; another host might.
  const hostOpenUrl = hostFacility('shell', 'open');

  function openExternalUrl(url) {
    try {
      if (hostOpenUrl) {
        Promise.resolve(hostOpenUrl(url)).catch(() => {});
        return true;
      }
    } catch (err) {
      // Ignored: the caller falls back or the user opens the address.
    }
    return false;
  }

  // ---- Derived values ----

  function currentProvider() {
    const chosen = state.providers[state.wizard.provider_type];
    if (chosen) return chosen;
    const first = state.providerOrder[0];
    return first ? state.providers[first] : null;
  }

  function hasSavedKeyForSelectedProvider() {
    const setup = state.setup;
    return Boolean(setup && setup.api_key_configured && setup.provider_type === state.wizard.provider_type);
  }

  function providerSupportsSignIn(provider) {
    return Boolean(provider && provider.oauth != null);
  }

  function currentProviderValidationSignature() {
    const wizard = state.wizard;
    const typed = wizard.api_key;
    const keyPart = typed !== '' ? `typed:${typed}` : `saved:${hasSavedKeyForSelectedProvider()}`;
    return [wizard.provider_type, wizard.model, wizard.auth_mode, keyPart].join('|');
  }

  // `signature` is the one of the choices the answer belongs to, which are those current when the
  // test started: a key edited while the test ran must not count as tested.
  function setProviderValidation(status, message, signature) {
    state.providerValidation = {
      status,
      message,
      signature: signature === undefined ? currentProviderValidationSignature() : signature,
    };
    if (wizardEls.testResult) {
      wizardEls.testResult.className = `provider-test-result ${status}`;
      wizardEls.testResult.textContent = message;
    }
  }

  function resetProviderValidation() {
    let message = 'Test the provider before saving.';
    if (state.wizard.auth_mode !== 'api_key') {
      message = 'Sign in first. You can pick a model after this step or later in the web UI.';
    } else if (hasSavedKeyForSelectedProvider()) {
      message = 'A saved key exists for this provider. Leave blank to reuse it, then test connection.';
    }
    setProviderValidation('idle', message, '');
  }

  function hasFreshProviderValidation() {
    if (state.wizard.auth_mode !== 'api_key') return true;
    const validation = state.providerValidation;
    return validation.status === 'success' && validation.signature === currentProviderValidationSignature();
  }

  // ---- Provider and model lists ----

  // Any change of the selected provider ends a device-code sign-in of another provider, so its
  // code is never polled at, or its outcome applied to, a provider it was not issued by.
  function selectProvider(id) {
    state.wizard.provider_type = id;
    if (state.devicePoll && state.devicePoll.provider_type !== id) stopDeviceCodePolling();
  }

  function providerFilterMatch(provider, query) {
    if (!query) return true;
    const text = [provider.name, provider.id, provider.description].map((part) => (part == null ? '' : String(part)));
    return text.join(' ').toLowerCase().includes(query);
  }

  function makeOption(value, text, disabled) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    if (disabled) option.disabled = true;
    return option;
  }

  function renderProviderSelect() {
    const query = state.providerFilter.trim().toLowerCase();
    const all = state.providerOrder.map((id) => state.providers[id]);
    const matching = all.filter((provider) => providerFilterMatch(provider, query));
    const listed = matching.length > 0 ? matching : all;

    let selected = '';
    if (matching.some((provider) => provider.id === state.wizard.provider_type)) {
      selected = state.wizard.provider_type;
    } else if (matching.length > 0) {
      selected = matching[0].id;
    } else if (all.length > 0) {
      selected = all[0].id;
    }

    const select = wizardEls.providerSelect;
    if (select) {
      select.replaceChildren(...listed.map((provider) => makeOption(provider.id, `${provider.name} (${provider.id})`)));
    }
    if (selected) {
      selectProvider(selected);
      if (select) select.value = selected;
    }

    renderModelSelect();
    updateProviderFields();

    const provider = currentProvider();
    if (provider && provider.id === OLLAMA_ID && (provider.models || []).length === 0) {
      refreshCurrentProviderModels();
    }
  }

  function renderModelSelect() {
    const select = wizardEls.modelSelect;
    const provider = currentProvider();
    if (!provider) {
      if (select) select.replaceChildren();
      state.wizard.model = '';
      return;
    }

    const query = state.modelFilter.trim().toLowerCase();
    const models = Array.isArray(provider.models) ? provider.models : [];
    const matching = query ? models.filter((model) => `${model.name} ${model.id}`.toLowerCase().includes(query)) : models;
    const shown = matching.length > 0 ? matching : models;

    const options = [makeOption('', 'Use provider default (choose later)')];
    if (shown.length === 0 && provider.id === OLLAMA_ID) {
      options.push(makeOption('', 'No Ollama models found (is Ollama running?)', true));
    }
    for (const model of shown) options.push(makeOption(model.id, model.name));
    if (select) select.replaceChildren(...options);

    if (!shown.some((model) => model.id === state.wizard.model)) state.wizard.model = '';
    if (select) select.value = state.wizard.model;
  }

  async function refreshCurrentProviderModels() {
    const provider = currentProvider();
    if (!provider || provider.id !== OLLAMA_ID) {
      renderModelSelect();
      return;
    }
    let models = [];
    try {
      const answer = await invoke('discover_setup_provider_models', { payload: { provider_type: OLLAMA_ID } });
      if (Array.isArray(answer)) models = answer;
    } catch (err) {
      // Silent on purpose: the disabled hint in the model list says Ollama gave no models.
    }
    provider.models = models;
    renderModelSelect();
  }

  function updateProviderDesc() {
    const provider = currentProvider();
    setText(wizardEls.providerDesc, (provider && provider.description) || '');
  }

  function updateProviderFields() {
    const provider = currentProvider();
    if (!provider) return;
    const saved = hasSavedKeyForSelectedProvider();
    setText(wizardEls.keyLabel, provider.key_label || '');
    if (wizardEls.apiKey) wizardEls.apiKey.placeholder = provider.key_placeholder || '';
    let help = provider.key_help || '';
    if (saved) help += ' Leave this blank to keep the saved key already stored in your config.';
    setText(wizardEls.keyHelp, help);
    setText(wizardEls.savedKeyStatus, saved ? 'Saved key found and ready to reuse' : 'No saved key for this provider yet');

    if (!providerSupportsSignIn(provider) && state.wizard.auth_mode !== 'api_key') state.wizard.auth_mode = 'api_key';
    setProviderAuthMode(state.wizard.auth_mode);
    updateProviderDesc();
  }

  // ---- Authentication ----

  function setProviderAuthMode(requested) {
    const provider = currentProvider();
    const signIn = providerSupportsSignIn(provider);
    const mode = requested === 'oauth' && signIn ? 'oauth' : 'api_key';
    if (mode === 'api_key' && state.devicePoll) stopDeviceCodePolling();
    state.wizard.auth_mode = mode;
    const browserFlow = state.browserSignIn;
    if (browserFlow && (mode !== 'oauth' || state.wizard.provider_type !== browserFlow.provider_type)) {
      // Left for another provider or method: its answer will change nothing, so the button must
      // not keep waiting for it.
      state.browserSignIn = null;
      setText(wizardEls.signInButton, SIGN_IN_BUTTON_TEXT);
    }

    setHidden(wizardEls.authSignIn, !signIn);
    setHidden(wizardEls.apiKeyWrap, mode !== 'api_key');
    setHidden(wizardEls.signInRow, mode !== 'oauth');
    setHidden(wizardEls.testButton, mode !== 'api_key');
    setDisabled(wizardEls.signInButton, false);

    setText(wizardEls.authNote, 'Sign in is only available for providers with OAuth support.');
    setHidden(wizardEls.authNote, signIn);

    if (wizardEls.authApi) wizardEls.authApi.classList.toggle('active', mode === 'api_key');
    if (wizardEls.authSignIn) wizardEls.authSignIn.classList.toggle('active', mode === 'oauth');

    resetProviderValidation();
    updateReview();
  }

  function setSignInButton(text, disabled) {
    setText(wizardEls.signInButton, text);
    setDisabled(wizardEls.signInButton, disabled);
  }

  function stopDeviceCodePolling() {
    const flow = state.devicePoll;
    if (flow) clearInterval(flow.timer);
    state.devicePoll = null;
    setHidden(wizardEls.deviceCodeHint, true);
    setHidden(wizardEls.signInHint, false);
    setSignInButton(SIGN_IN_BUTTON_TEXT, false);
  }

  function signInCompleted(notice) {
    setProviderValidation('success', 'Signed in successfully.');
    setSetupNotice(notice);
    if (state.wizard.step === 1) setWizardStep(2);
    updateReview();
  }

  // The user has left a browser sign-in once they chose another provider or method, or started
  // a newer one. Its answer can come minutes later (the host gives up on the browser only after its
  // own wait), and then it says nothing about what the page shows: not even an error may touch it.
  function isCurrentBrowserSignIn(flow) {
    return state.browserSignIn === flow
      && state.wizard.provider_type === flow.provider_type
      && state.wizard.auth_mode === 'oauth';
  }

  async function startBrowserSignIn(providerType) {
    const flow = { provider_type: providerType };
    state.browserSignIn = flow;
    setSignInButton('Waiting for browser...', true);
    try {
      await invoke('start_setup_oauth', { payload: { provider_type: providerType } });
      if (!isCurrentBrowserSignIn(flow)) return;
      state.browserSignIn = null;
      setSignInButton(SIGN_IN_BUTTON_TEXT, false);
      setSetupError('');
      signInCompleted('Sign-in complete. Pick a model now or leave it for the web UI.');
    } catch (err) {
      if (!isCurrentBrowserSignIn(flow)) return;
      state.browserSignIn = null;
      setSignInButton(SIGN_IN_BUTTON_TEXT, false);
      setSetupError(errorText(err));
      setProviderValidation('error', 'Could not start sign-in flow.');
      updateReview();
    }
  }

  function verificationAddressText(uri) {
    return String(uri == null ? '' : uri).replace(/^https?:\/\//i, '');
  }

  // Once a flow has ended (Cancel, a switch of method or provider, an outcome), only a late
  // success still counts, and only while its provider is the selected one and the flow has not
  // succeeded already: a late answer must neither sign in another provider nor overturn a sign-in
  // that worked.
  function isLateAnswer(flow) {
    return state.devicePoll !== flow;
  }

  function applyDevicePollAnswer(flow, answer) {
    const status = answer && answer.status;
    const message = answer && typeof answer.message === 'string' ? answer.message : '';
    if (isLateAnswer(flow)) {
      if (status !== 'success' || flow.succeeded || flow.provider_type !== state.wizard.provider_type) return;
    }
    if (status === 'success') {
      flow.succeeded = true;
      if (!isLateAnswer(flow)) stopDeviceCodePolling();
      signInCompleted('Device sign-in complete. Pick a model now or leave it for the web UI.');
    } else if (status === 'error') {
      stopDeviceCodePolling();
      setSetupError(`Sign-in failed: ${message}`);
      setProviderValidation('error', 'Sign-in failed.');
      updateReview();
    } else {
      setText(wizardEls.deviceCodeStatus, message || 'Waiting for authorization...');
    }
  }

  function applyDevicePollRejection(flow, err) {
    if (isLateAnswer(flow)) return;
    stopDeviceCodePolling();
    setSetupError(`Poll error: ${errorText(err)}`);
  }

  // One poll of a flow at a time: a token endpoint that is slow to answer would otherwise gather
  // a poll every tick, each holding a thread of the host for as long as the server keeps it.
  function pollDeviceCode(flow) {
    if (flow.pollPending) return;
    flow.pollPending = true;
    const payload = { provider_type: flow.provider_type, device_code: flow.device_code };
    const answered = () => { flow.pollPending = false; };
    invoke('poll_device_code_oauth', { payload }).then(
      (answer) => { answered(); applyDevicePollAnswer(flow, answer); },
      (err) => { answered(); applyDevicePollRejection(flow, err); },
    );
  }

  async function startDeviceCodeFlow(providerType) {
    stopDeviceCodePolling();
    setSignInButton('Starting...', true);
    setSetupError('');
    let answer;
    try {
      answer = await invoke('start_device_code_oauth', { payload: { provider_type: providerType } });
    } catch (err) {
      setSignInButton(SIGN_IN_BUTTON_TEXT, false);
      setSetupError(errorText(err));
      setProviderValidation('error', 'Could not start sign-in.');
      return;
    }
    // The user switched provider or method while the code was being issued: it is of no use now.
    if (state.wizard.provider_type !== providerType || state.wizard.auth_mode !== 'oauth') {
      setSignInButton(SIGN_IN_BUTTON_TEXT, false);
      return;
    }
    const reply = answer && typeof answer === 'object' ? answer : {};
    setText(wizardEls.deviceCodeValue, reply.user_code == null ? '' : String(reply.user_code));
    setText(wizardEls.deviceCodeUrl, verificationAddressText(reply.verification_uri));
    setText(wizardEls.deviceCodeStatus, 'Waiting for you to authorize...');
    setHidden(wizardEls.deviceCodeHint, false);
    setHidden(wizardEls.signInHint, true);
    setSignInButton('Cancel', false);
    if (reply.verification_uri) openExternalUrl(String(reply.verification_uri));

    const seconds = Number(reply.interval) > 0 ? Number(reply.interval) : DEVICE_POLL_DEFAULT_SECONDS;
    const flow = {
      provider_type: providerType,
      device_code: reply.device_code == null ? '' : String(reply.device_code),
      timer: null,
      succeeded: false,
      pollPending: false,
    };
    flow.timer = setInterval(() => pollDeviceCode(flow), seconds * 1000);
    state.devicePoll = flow;
  }

  function onSignInClick() {
    if (state.devicePoll) {
      stopDeviceCodePolling();
      return;
    }
    const provider = currentProvider();
    if (!provider) return;
    const flowType = provider.oauth && provider.oauth.flow_type;
    if (flowType === 'device_code') startDeviceCodeFlow(provider.id);
    else startBrowserSignIn(provider.id);
  }

  // ---- Connection test ----

  async function testProviderConnection() {
    setSetupError('');
    const provider = currentProvider();
    if (!provider) return;
    const wizard = state.wizard;
    if (wizard.auth_mode !== 'api_key') {
      setProviderValidation('idle', 'Sign-in mode selected. API key test is skipped.');
      updateReview();
      return;
    }
    if (provider.api_key_required && wizard.api_key.trim() === '' && !hasSavedKeyForSelectedProvider()) {
      setSetupError('Enter an API key or keep an existing saved one before testing.');
      return;
    }
    setDisabled(wizardEls.testButton, true);
    setProviderValidation('running', 'Testing provider connection...');
    const signature = currentProviderValidationSignature();
    try {
      const answer = await invoke('validate_setup_provider', {
        payload: { provider_type: wizard.provider_type, api_key: wizard.api_key },
      });
      const ok = Boolean(answer && answer.ok);
      setProviderValidation(ok ? 'success' : 'error', messageOf(answer), signature);
    } catch (err) {
      setProviderValidation('error', errorText(err), signature);
    }
    updateReview();
    setDisabled(wizardEls.testButton, false);
  }

  function messageOf(answer) {
    return answer && answer.message != null ? String(answer.message) : '';
  }

  // ---- Steps ----

  function validateCurrentStep() {
    const wizard = state.wizard;
    const provider = currentProvider();
    if (!provider) return 'No providers available.';
    if (wizard.step === 1) {
      const saved = hasSavedKeyForSelectedProvider();
      if (wizard.auth_mode === 'api_key') {
        if (provider.api_key_required && wizard.api_key.trim() === '' && !saved) return 'Enter an API key to continue.';
      } else if (state.providerValidation.status !== 'success' && !saved) {
        return 'Sign in to continue.';
      }
    }
    if (wizard.step === 3 && wizard.workspace_path.trim() === '') return 'Choose a workspace folder to continue.';
    if (wizard.step === WIZARD_LAST_STEP && wizard.password_enabled) {
      if (wizard.password === '') return 'Enter a password or turn password protection off.';
      if (wizard.password !== wizard.confirm_password) return 'Passwords do not match yet.';
    }
    return '';
  }

  // Continue stays under the focus up to the last step, where it gives way to Save; a step change
  // that hides the focused control moves the focus to the first control of the new step.
  function setWizardStep(step) {
    const hadFocus = userHasFocus();
    state.wizard.step = Math.max(0, Math.min(WIZARD_LAST_STEP, step));
    updateWizardTabs();
    settleFocus(hadFocus, $('.wizard-panel.active'));
  }

  function updateWizardTabs() {
    const step = state.wizard.step;
    for (const pill of wizardEls.pills) {
      const index = Number(pill.dataset.step);
      pill.classList.toggle('active', index === step);
      pill.classList.toggle('done', index < step);
      setText($('.wizard-pill-num', pill), index < step ? '\u2713' : String(index + 1));
    }
    for (const panel of wizardEls.panels) panel.classList.toggle('active', Number(panel.dataset.stepPanel) === step);
    setDisabled(wizardEls.back, step === 0);
    setHidden(wizardEls.next, step === WIZARD_LAST_STEP);
    setHidden(wizardEls.save, step !== WIZARD_LAST_STEP);
    updateReview();
  }

  function goNext() {
    const problem = validateCurrentStep();
    if (problem) {
      setSetupError(problem);
      return;
    }
    setSetupError('');
    setWizardStep(state.wizard.step + 1);
  }

  function goBack() {
    if (state.wizard.step === 0) return;
    setSetupError('');
    setWizardStep(state.wizard.step - 1);
  }

  function goToPill(step) {
    if (!(step <= state.wizard.step)) return;
    setSetupError('');
    setWizardStep(step);
  }

  // ---- Review, fields and finish view ----

  function updateReview() {
    const wizard = state.wizard;
    const provider = currentProvider();
    setText(wizardEls.reviewProvider, provider ? provider.name : '-');
    setText(wizardEls.reviewModel, wizard.model || 'Provider default (change later)');
    setText(wizardEls.reviewWorkspace, wizard.workspace_path || 'No folder selected');
    let discord = 'Disabled';
    if (wizard.discord_enabled) discord = wizard.discord_token ? 'Enabled' : 'No token';
    setText(wizardEls.reviewDiscord, discord);
    setText(wizardEls.reviewConfig, (state.setup && state.setup.config_path) || '-');
  }

  function updatePasswordFields() {
    setHidden(wizardEls.passwordFields, !state.wizard.password_enabled);
  }

  function setFieldValue(el, value) {
    if (el) el.value = value;
  }

  function hydrateWizardFields() {
    const wizard = state.wizard;
    state.modelFilter = '';
    setFieldValue(wizardEls.modelSearch, '');
    renderProviderSelect();
    updateProviderDesc();
    setFieldValue(wizardEls.apiKey, wizard.api_key);
    setFieldValue(wizardEls.workspacePath, wizard.workspace_path);
    if (wizardEls.passwordEnabled) wizardEls.passwordEnabled.checked = wizard.password_enabled;
    setFieldValue(wizardEls.password, wizard.password);
    setFieldValue(wizardEls.passwordConfirm, wizard.confirm_password);
    if (wizardEls.discordEnabled) wizardEls.discordEnabled.checked = wizard.discord_enabled;
    setFieldValue(wizardEls.discordToken, wizard.discord_token);
    setFieldValue(wizardEls.discordUserId, wizard.discord_user_id);
    updatePasswordFields();
    updateWizardTabs();
  }

  function updateFinishSummary(setup) {
    if (!setup) return;
    setText(wizardEls.finishProvider, providerDisplayName(setup.provider_type));
    setText(wizardEls.finishWorkspace, setup.workspace_path || '-');
    setText(wizardEls.finishSecurity, setup.password_enabled ? 'Password required' : 'No password');
  }

  // Takes the saved choices from a setup state; the typed secrets and the model start empty.
  function resetWizardFromSetup(setup) {
    if (!setup) return;
    const wizard = state.wizard;
    const saved = typeof setup.provider_type === 'string' ? setup.provider_type : '';
    selectProvider(state.providers[saved] ? saved : state.providerOrder[0] || '');
    if (nonEmptyText(setup.workspace_path)) wizard.workspace_path = setup.workspace_path;
    wizard.password_enabled = Boolean(setup.password_enabled);
    wizard.password = '';
    wizard.confirm_password = '';
    wizard.api_key = '';
    wizard.model = '';
    setProviderAuthMode('api_key');
  }

  function openSetupWizard() {
    if (state.setup) {
      resetWizardFromSetup(state.setup);
      const wizard = state.wizard;
      wizard.discord_enabled = false;
      wizard.discord_token = '';
      wizard.discord_user_id = '';
      wizard.step = 0;
      resetProviderValidation();
      setSetupNotice('Reconfigure provider, model, workspace, and security settings.');
      setSetupError('');
      hydrateWizardFields();
      refreshCurrentProviderModels();
    }
    showView('setup');
  }

  async function browseWorkspace() {
    let chosen;
    try {
      chosen = await invoke('browse_workspace_folder');
    } catch (err) {
      setSetupError(`Could not open the folder picker: ${errorText(err)}`);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    state.wizard.workspace_path = chosen;
    setFieldValue(wizardEls.workspacePath, chosen);
    updateReview();
  }

  // ---- Save and start ----

  function savePayload() {
    const wizard = state.wizard;
    return {
      provider_type: wizard.provider_type,
      model: wizard.model,
      auth_mode: wizard.auth_mode,
      api_key: wizard.auth_mode === 'api_key' ? wizard.api_key : '',
      workspace_path: wizard.workspace_path,
      password_enabled: wizard.password_enabled,
      password: wizard.password,
      stt_mode: wizard.stt_mode,
      stt_whisper_model: wizard.stt_whisper_model,
      tts_mode: wizard.tts_mode,
      tts_piper_language: wizard.tts_piper_language,
      tts_piper_voice: wizard.tts_piper_voice,
      discord_enabled: wizard.discord_enabled,
      discord_token: wizard.discord_token,
      discord_allowed_users: wizard.discord_user_id,
    };
  }

  function setSaveButton(text, disabled) {
    setText(wizardEls.save, text);
    setDisabled(wizardEls.save, disabled);
  }

  // Resolves to true when the save may go on: the test already stands, or this one passed.
  async function testBeforeSave(payload) {
    if (payload.auth_mode !== 'api_key' || hasFreshProviderValidation()) return true;
    setSaveButton('Testing connection...', true);
    const signature = currentProviderValidationSignature();
    let answer;
    try {
      answer = await invoke('validate_setup_provider', {
        payload: { provider_type: payload.provider_type, api_key: payload.api_key },
      });
    } catch (err) {
      setProviderValidation('error', errorText(err), signature);
      setSetupError(`Provider test error: ${errorText(err)}`);
      return false;
    }
    const ok = Boolean(answer && answer.ok);
    setProviderValidation(ok ? 'success' : 'error', messageOf(answer), signature);
    if (!ok) setSetupError(`Provider test failed: ${messageOf(answer)}`);
    return ok;
  }

  async function saveAndStartFromWizard() {
    const problem = validateCurrentStep();
    if (problem) {
      setSetupError(problem);
      return;
    }
    setSetupError('');
    setSaveButton(SAVE_BUTTON_TEXT, true);
    // Taken once, so that what is saved is what was tested even if a field changes meanwhile.
    const payload = savePayload();
    try {
      if (!(await testBeforeSave(payload))) return;
      setSaveButton('Saving...', true);
      let saved;
      try {
        saved = await invoke('save_setup_config', { payload });
      } catch (err) {
        setSetupError(errorText(err));
        return;
      }
      applySetupState(saved);
      addLog('info', 'Setup saved. Launching VTN...');
      await startAfterSave();
    } finally {
      setSaveButton(SAVE_BUTTON_TEXT, false);
    }
  }

  async function startAfterSave() {
    try {
      await startAgent();
    } catch (err) {
      showView('dashboard');
      addLog('warn', 'Setup finished, but VTN still needs attention before it can run.');
      return;
    }
    showView('finish');
    try {
      await openWebUi();
      addLog('info', 'Setup complete. Opened the Web UI in your browser.');
    } catch (err) {
      addLog('warn', 'VTN started, but the browser did not open automatically.');
    }
  }

  // ---- Catalogue ----

  async function loadProviderCatalog() {
    let list;
    try {
      list = await invoke('get_setup_provider_catalog');
    } catch (err) {
      setSetupError(`Failed to load provider catalog: ${errorText(err)}`);
      return;
    }
    state.providers = {};
    state.providerOrder = [];
    for (const info of Array.isArray(list) ? list : []) {
      if (!info || typeof info.id !== 'string') continue;
      state.providers[info.id] = info;
      state.providerOrder.push(info.id);
    }
    if (!state.wizard.provider_type && state.providerOrder.length > 0) selectProvider(state.providerOrder[0]);
    state.wizard.model = '';
    renderProviderSelect();
    await refreshCurrentProviderModels();
  }

  function providerDisplayName(id) {
    const info = id ? state.providers[id] : null;
    if (info && nonEmptyText(info.name)) return info.name;
    return id || '-';
  }

  // ---- Binding ----

  function bindInput(el, handler) {
    on(el, 'input', () => handler(el.value));
  }

  function bindWizardEvents() {
    const wizard = state.wizard;
    on(wizardEls.next, 'click', goNext);
    on(wizardEls.back, 'click', goBack);
    on(wizardEls.save, 'click', () => saveAndStartFromWizard());
    for (const pill of wizardEls.pills) on(pill, 'click', () => goToPill(Number(pill.dataset.step)));

    bindInput(wizardEls.providerSearch, (value) => {
      state.providerFilter = value;
      renderProviderSelect();
      resetProviderValidation();
      updateReview();
    });
    on(wizardEls.providerSelect, 'change', async () => {
      selectProvider(wizardEls.providerSelect.value);
      state.modelFilter = '';
      wizard.model = '';
      setFieldValue(wizardEls.modelSearch, '');
      await refreshCurrentProviderModels();
      updateProviderFields();
      resetProviderValidation();
      updateReview();
    });

    on(wizardEls.authApi, 'click', () => setProviderAuthMode('api_key'));
    on(wizardEls.authSignIn, 'click', () => setProviderAuthMode('oauth'));
    bindInput(wizardEls.apiKey, (value) => {
      wizard.api_key = value;
      resetProviderValidation();
      updateReview();
    });
    on(wizardEls.signInButton, 'click', onSignInClick);
    on(wizardEls.testButton, 'click', () => testProviderConnection());

    bindInput(wizardEls.modelSearch, (value) => {
      state.modelFilter = value;
      renderModelSelect();
    });
    on(wizardEls.modelSelect, 'change', () => {
      wizard.model = wizardEls.modelSelect.value;
      if (wizard.auth_mode === 'api_key') resetProviderValidation();
      updateReview();
    });

    bindInput(wizardEls.workspacePath, (value) => {
      wizard.workspace_path = value;
      updateReview();
    });
    on(wizardEls.browseWorkspace, 'click', () => browseWorkspace());

    on(wizardEls.discordEnabled, 'change', () => {
      wizard.discord_enabled = wizardEls.discordEnabled.checked;
      updateReview();
    });
    bindInput(wizardEls.discordToken, (value) => {
      wizard.discord_token = value;
      updateReview();
    });
    bindInput(wizardEls.discordUserId, (value) => {
      wizard.discord_user_id = value;
    });

    on(wizardEls.passwordEnabled, 'change', () => {
      wizard.password_enabled = wizardEls.passwordEnabled.checked;
      updatePasswordFields();
      updateReview();
    });
    bindInput(wizardEls.password, (value) => {
      wizard.password = value;
    });
    bindInput(wizardEls.passwordConfirm, (value) => {
      wizard.confirm_password = value;
    });
  }

  // The Discord step's guide and portal button; bound from bindVoiceWizardEvents.
  function bindDiscordGuideEvents() {
    on(wizardEls.discordGuideToggle, 'click', () => {
      const open = !wizardEls.discordGuideContent.classList.contains('open');
      wizardEls.discordGuideToggle.classList.toggle('active', open);
      wizardEls.discordGuideContent.classList.toggle('open', open);
    });
    on(wizardEls.discordPortal, 'click', () => {
      if (openExternalUrl(DISCORD_PORTAL_URL)) return;
      try {
        window.open(DISCORD_PORTAL_URL, '_blank', 'noopener');
      } catch (err) {
        // Ignored: the address is on the button for the user to open.
      }
    });
  }

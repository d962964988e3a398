  // ---- Setup wizard ----

  function bindWizardEvents() {}

  function bindDiscordGuideEvents() {}

  function resetWizardFromSetup() {}

  function updateFinishSummary() {}

  function hydrateWizardFields() {}

  function refreshCurrentProviderModels() {
    return Promise.resolve();
  }

  function setWizardStep() {}

  function openSetupWizard() {
    showView('setup');
  }

  async function loadProviderCatalog() {
    try {
      const list = await invoke('get_setup_provider_catalog');
      state.providers = {};
      state.providerOrder = [];
      for (const info of Array.isArray(list) ? list : []) {
        if (!info || typeof info.id !== 'string') continue;
        state.providers[info.id] = info;
        state.providerOrder.push(info.id);
      }
    } catch (err) {
      setSetupError(`Failed to load provider catalog: ${errorText(err)}`);
    }
  }

  function providerDisplayName(id) {
    const info = id ? state.providers[id] : null;
    if (info && nonEmptyText(info.name)) return info.name;
    return id || '-';
  }


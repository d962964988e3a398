  // ---- Voice panel ----

  // The entry points the rest of the page calls; the panel itself is not here yet.

  // Binds the wizard's voice step once at boot, and the Discord step's guide and portal button,
  // which share the step handlers' place in the boot order.
  function bindVoiceWizardEvents() {
    bindDiscordGuideEvents();
  }

  function checkVoiceStatus() {
    return Promise.resolve();
  }

  function downloadVoice() {
    return Promise.resolve();
  }

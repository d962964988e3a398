  // ---- Boot: which view the setup state asks for, host events, start-up ----

  function applySetupState(setup) {
    if (!setup || typeof setup !== 'object') return;
    state.setup = setup;

    setText(els.setupConfigPath, setup.config_path || '-');
    setText(els.setupBinaryStatus, setup.veltrin_found ? 'Found and ready to launch' : 'Veltrin binary not found yet');

    updateDashboardSetup(setup);
    updateFinishSummary(setup);

    resetWizardFromSetup(setup);

    if (!setup.veltrin_found) {
      setSetupNotice('VTN is not built yet. You can save setup now and build later from the control panel.');
    } else if (setup.has_config && setup.needs_setup) {
      setSetupNotice('Your existing config looks incomplete. Saving here will replace it with this setup.');
    } else if (setup.has_config) {
      setSetupNotice('Existing setup found. You can keep saved keys by leaving the API key field blank.');
    } else {
      setSetupNotice('First run detected. The launcher will create config.toml for you.');
    }

    hydrateWizardFields();
    refreshCurrentProviderModels();

    if (setup.needs_setup) {
      setWizardStep(0);
      showView('setup');
    } else {
      showView('dashboard');
    }
  }

  // ---- Boot steps ----

  function bindTitlebarDrag() {
    if (!startWindowDrag) {
      console.warn('Veltrin host offers no window facility; the title bar cannot move the window.');
      return;
    }
    on(els.titlebar, 'mousedown', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && (target.closest('.titlebar-controls') || target.closest('button'))) return;
      try {
        Promise.resolve(startWindowDrag()).catch(() => {});
      } catch (err) {
        // A refused drag leaves the window where it is.
      }
    });
  }

  // The close and minimize buttons take the window away from under the pointer. Under X the engine
  // never hears that the pointer left; under Wayland it hears so only after the window is hidden,
  // as a move to the pointer's last place inside it, though the pointer may have moved on over the
  // button since the click. Shown again, the engine repeats that last place to the page. So from
  // such a click, and again from the first move after it to the place the page last saw (the
  // pointer had not moved), until the pointer moves somewhere else, the title bar's buttons are
  // drawn at rest and offer no tooltip.
  let staleHover = null;
  let pointerAt = '';
  let awaitingRepeat = false;

  function holdAfterClick(click) {
    awaitingRepeat = true;
    holdTitlebarHover(`${click.clientX},${click.clientY}`);
  }

  function holdTitlebarHover(at) {
    if (!staleHover) {
      staleHover = { titles: [] };
      document.documentElement.classList.add('hover-stale');
      for (const button of document.querySelectorAll('.titlebar-btn[title]')) {
        staleHover.titles.push([button, button.getAttribute('title')]);
        button.removeAttribute('title');
      }
    }
    staleHover.at = at;
  }

  function endStaleHover() {
    document.documentElement.classList.remove('hover-stale');
    for (const [button, title] of staleHover.titles) button.setAttribute('title', title);
    staleHover = null;
  }

  function bindStaleHover() {
    document.addEventListener('mousemove', (move) => {
      const at = `${move.clientX},${move.clientY}`;
      const repeated = at === pointerAt;
      pointerAt = at;
      if (repeated && awaitingRepeat) {
        awaitingRepeat = false;
        holdTitlebarHover(at);
      } else if (staleHover && at !== staleHover.at) {
        endStaleHover();
      }
    }, true);
  }

  function bindDashboardEvents() {
    on(els.btnStart, 'click', () => startAgent().catch(() => {}));
    on(els.btnStop, 'click', () => stopAgent());
    on(els.btnRestart, 'click', () => restartAgent());
    on(els.btnOpenUi, 'click', openWebUiFromButton);
    on(els.btnOpenSetup, 'click', () => openSetupWizard());
    on(els.btnInstallVoiceDash, 'click', () => downloadVoice('dash'));

    on(els.btnToggleLogs, 'click', () => setLogPanelExpanded(!state.logPanelExpanded));
    on(els.btnLiveLogs, 'click', showLiveLogs);
    on(els.btnRecentLogs, 'click', () => showRecentLogs());
    on(els.btnMoreLogs, 'click', () => loadMoreLogs());
    on(els.btnRefreshLogs, 'click', () => refreshFileLogs());
    on(els.btnClearLog, 'click', () => clearLogView());

    on(els.btnFinishOpenUi, 'click', openWebUiFromButton);
    on(els.btnFinishDashboard, 'click', () => showView('dashboard'));
  }

  // Bound before any view's handlers: a view whose binding fails must not leave the window
  // without its close button.
  function bindTitlebarControls() {
    bindStaleHover();
    on(els.btnMinimize, 'click', (event) => {
      holdAfterClick(event);
      invoke('minimize_window').catch(() => {});
    });
    on(els.btnClose, 'click', (event) => {
      holdAfterClick(event);
      invoke('hide_to_tray').catch(() => {});
    });
    // Drawn from now on, when a click on them does what they show.
    if (els.titlebarControls) els.titlebarControls.classList.add('bound');
  }

  function payloadOf(event) {
    const payload = event && event.payload;
    return payload && typeof payload === 'object' ? payload : null;
  }

  async function bindHostEvents() {
    if (!listen) return;
    const subscribe = (name, handler) =>
      Promise.resolve()
        .then(() => listen(name, (event) => {
          const payload = payloadOf(event);
          if (payload) handler(payload);
        }))
        .catch(() => {});
    await Promise.all([
      subscribe('veltrin-status-changed', (status) => updateStatus(status.running, status.pid)),
      subscribe('log-line', (entry) => {
        ingestLiveLogs([entry]);
        state.logLastKey = logEntryKey(normalizeEntry(entry));
      }),
      subscribe('setup-state-changed', (setup) => applySetupState(setup)),
    ]);
  }

  async function getStatus() {
    try {
      const status = await invoke('get_status');
      updateStatus(status && status.running, status && status.pid);
      setText(els.pathBinary, (status && status.veltrin_path) || '-');
      setText(els.pathConfig, (status && status.config_path) || '-');
    } catch (err) {
      addLog('error', `Failed to get status: ${errorText(err)}`);
    }
    try {
      setText(els.setupBinaryStatus, binaryStatusText(await invoke('get_binary_status')));
    } catch (err) {
      // The strip keeps what it shows.
    }
  }

  async function loadSetupState() {
    try {
      applySetupState(await invoke('get_setup_state'));
    } catch (err) {
      setSetupError(`Failed to inspect setup state: ${errorText(err)}`);
    }
  }

  async function init() {
    bindTitlebarControls();
    bindTitlebarDrag();
    bindWizardEvents();
    bindVoiceWizardEvents();
    bindDashboardEvents();
    setLogPanelExpanded(false);
    updateLogModeButtons();
    updateLogToggleButton();
    await bindHostEvents();
    await loadProviderCatalog();
    await getStatus();
    await loadSetupState();
    await loadLogs();
    startLogPolling();
  }


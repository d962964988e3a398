  // ---- Frame: host bridge, elements, state, shared helpers and views ----

  // ---- Host bridge ----

  const host = window.__VELTRIN__ || {};

  // The host may group its facilities (core, event, window) or offer them at its top level.
  function hostFacility(group, name) {
    const grouped = host[group];
    if (grouped && typeof grouped[name] === 'function') return grouped[name].bind(grouped);
    if (typeof host[name] === 'function') return host[name].bind(host);
    return null;
  }

  const hostInvoke = hostFacility('core', 'invoke');
  const listen = hostFacility('event', 'listen');
  // The window facility hands out the current window, whose methods act on it.
  function windowFacility(name) {
    const group = host.window;
    const current = group && typeof group.getCurrentWindow === 'function' ? group.getCurrentWindow() : null;
    if (current && typeof current[name] === 'function') return current[name].bind(current);
    return hostFacility('window', name);
  }

  const startWindowDrag = windowFacility('startDragging');

  function invoke(command, args) {
    if (!hostInvoke) return Promise.reject('The launcher host is not available.');
    try {
      return Promise.resolve(args === undefined ? hostInvoke(command) : hostInvoke(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // Rejections arrive as the plain error text; anything else is turned into text for display.
  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // ---- Elements ----

  const $ = (selector, root) => (root || document).querySelector(selector);
  const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));
  const byId = (id) => document.getElementById(id);

  const els = {
    titlebar: $('.titlebar'),
    titlebarControls: $('.titlebar-controls'),
    btnMinimize: byId('btn-minimize'),
    btnClose: byId('btn-close'),

    views: $$('section.view'),
    setupView: byId('setup-view'),
    dashboardView: byId('dashboard-view'),
    finishView: byId('finish-view'),

    setupNotice: byId('setup-notice'),
    setupError: byId('setup-error'),
    setupConfigPath: byId('setup-config-path'),
    setupBinaryStatus: byId('setup-binary-status'),

    statusCard: byId('status-card'),
    statusDot: byId('status-dot'),
    statusLabel: byId('status-label'),
    statusPid: byId('status-pid'),
    btnStart: byId('btn-start'),
    btnStop: byId('btn-stop'),
    btnRestart: byId('btn-restart'),
    dashboardProvider: byId('dashboard-provider'),
    dashboardWorkspace: byId('dashboard-workspace'),
    dashboardSecurity: byId('dashboard-security'),
    pathBinary: byId('path-binary'),
    pathConfig: byId('path-config'),
    btnOpenUi: byId('btn-open-ui'),
    btnOpenSetup: byId('btn-open-setup'),
    btnInstallVoiceDash: byId('btn-install-voice-dash'),

    btnToggleLogs: byId('btn-toggle-logs'),
    logBody: byId('log-body'),
    btnLiveLogs: byId('btn-load-live-logs'),
    btnRecentLogs: byId('btn-load-recent-logs'),
    btnMoreLogs: byId('btn-load-more-logs'),
    btnRefreshLogs: byId('btn-refresh-logs'),
    btnClearLog: byId('btn-clear-log'),
    logMeta: byId('log-meta'),
    logContainer: byId('log-container'),

    btnFinishOpenUi: byId('btn-finish-open-ui'),
    btnFinishDashboard: byId('btn-finish-dashboard'),
  };

  // ---- State ----

  const state = {
    isRunning: false,
    logs: [],
    setup: null,
    logPollInterval: null,
    logLastKey: '',
    logPanelExpanded: false,
    hiddenLogCount: 0,
    logRenderQueue: [],
    logRenderTimer: null,
    logViewMode: 'live',
    fileLogOffset: 0,
    fileLogLoaded: 0,
    runProfile: 'release',
    // Restarts sent and not yet answered; see restartAgent.
    restartsUnderway: 0,
    // Only the answer to the newest file request is drawn; see loadLogsFromFile.
    fileLogRequest: 0,
    // The provider catalogue, by id, and its order.
    providers: {},
    providerOrder: [],
  };

  // ---- Small helpers ----

  function setText(el, text) {
    if (el) el.textContent = text;
  }

  function setHidden(el, hidden) {
    if (el) el.classList.toggle('hidden', hidden);
  }

  function setDisabled(el, disabled) {
    if (!el) return;
    // Noted before and after: a focused control being disabled loses the focus at once.
    if (disabled) noteDisabled(el, true);
    el.disabled = disabled;
    if (!disabled) noteDisabled(el, false);
  }

  function on(el, type, handler) {
    if (el) el.addEventListener(type, handler);
  }

  // The text as the markup that an element holding it as text content serialises to.
  function escapeHtml(text) {
    const holder = document.createElement('div');
    holder.textContent = text == null ? '' : String(text);
    return holder.innerHTML;
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  function localTimeText() {
    const now = new Date();
    return `${pad2(now.getHours())}:${pad2(now.getMinutes())}:${pad2(now.getSeconds())}`;
  }

  function nonEmptyText(value) {
    return typeof value === 'string' && value !== '' ? value : null;
  }

  // ---- Views and banners ----

  function showView(name) {
    const wanted = { setup: els.setupView, dashboard: els.dashboardView, finish: els.finishView }[name];
    if (!wanted) return;
    const hadFocus = userHasFocus();
    for (const view of els.views) setHidden(view, view !== wanted);
    // In the wizard the focus goes to the current step's first field, not to the step track.
    settleFocus(hadFocus, (name === 'setup' && $('.wizard-panel.active', wanted)) || wanted);
    if (name === 'dashboard') checkVoiceStatus();
  }

  function setBanner(el, text) {
    if (!el) return;
    const value = text == null ? '' : String(text);
    el.textContent = value;
    setHidden(el, value === '');
  }

  function setSetupError(text) {
    setBanner(els.setupError, text);
  }

  function setSetupNotice(text) {
    setBanner(els.setupNotice, text);
  }


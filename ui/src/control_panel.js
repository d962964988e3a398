  // ---- Control panel: agent status and control, output log ----

  const LIVE_LOG_LIMIT = 250;
  const LOG_RENDER_BATCH_MS = 70;
  const LOG_PINNED_THRESHOLD_PX = 24;
  const FILE_LOG_PAGE_SIZE = 250;
  const LOG_POLL_INTERVAL_MS = 2000;
  // When the last entry the page saw has left the host's list, this many of the newest are taken in.
  const LOG_RESYNC_COUNT = 80;
  const HIDDEN_COUNT_CAP = 999;

  function updateDashboardSetup(setup) {
    if (!setup) return;
    setText(els.dashboardProvider, setup.provider_type ? providerDisplayName(setup.provider_type) : 'Not configured');
    setText(els.dashboardWorkspace, setup.workspace_path || '-');
    setText(els.dashboardSecurity, setup.password_enabled ? 'Password required' : 'No password');
  }

  function binaryStatusText(status) {
    const debug = Boolean(status && status.debug_exists);
    const release = Boolean(status && status.release_exists);
    if (debug && release) return 'debug & release';
    if (release) return 'release only';
    if (debug) return 'debug only';
    return 'not built';
  }

  // ---- Agent status and control ----

  function pidText(pid) {
    return pid ? String(pid) : '-';
  }

  function updateStatus(running, pid) {
    state.isRunning = Boolean(running);
    if (els.statusCard) els.statusCard.className = `status-card ${state.isRunning ? 'running' : 'stopped'}`;
    setStatusPulse(state.isRunning);
    setText(els.statusLabel, state.isRunning ? 'Running' : 'Stopped');
    setText(els.statusPid, `PID: ${pidText(pid)}`);
    setDisabled(els.btnStart, state.isRunning);
    setDisabled(els.btnStop, !state.isRunning);
    setDisabled(els.btnRestart, !state.isRunning);
    // A keyboard user who pressed Start or Stop (or Restart, when the core stopped by itself)
    // goes on from the button that now makes sense rather than from the page body.
    handOverFocus(els.btnStart, els.btnStop);
    handOverFocus(els.btnStop, els.btnStart);
    if (state.restartsUnderway === 0) handOverFocus(els.btnRestart, els.btnStart);
  }

  async function startAgent() {
    addLog('info', `Starting VTN (${state.runProfile})...`);
    try {
      const status = await invoke('start_veltrin', { profile: state.runProfile });
      updateStatus(status && status.running, status && status.pid);
      addLog('info', `VTN started (PID: ${pidText(status && status.pid)})`);
      return status;
    } catch (err) {
      addLog('error', `Start failed: ${errorText(err)}`);
      throw err;
    }
  }

  async function stopAgent() {
    addLog('info', 'Stopping VTN...');
    try {
      await invoke('stop_veltrin');
      updateStatus(false, null);
      addLog('info', 'VTN stopped');
    } catch (err) {
      addLog('error', `Stop failed: ${errorText(err)}`);
    }
  }

  // The host reports a restart as a stop and then a start, and Restart is disabled in between.
  // Its focus waits for it there: handed to Start at the stop, it would move on to Stop at the
  // start, and the next Return would stop the core. Only a restart that leaves the core stopped
  // hands the focus to Start.
  async function restartAgent() {
    addLog('info', 'Restarting VTN...');
    state.restartsUnderway += 1;
    try {
      const status = await invoke('restart_veltrin');
      updateStatus(status && status.running, status && status.pid);
      addLog('info', `VTN restarted (PID: ${pidText(status && status.pid)})`);
    } catch (err) {
      addLog('error', `Restart failed: ${errorText(err)}`);
    } finally {
      state.restartsUnderway -= 1;
      if (state.restartsUnderway === 0) handOverFocus(els.btnRestart, els.btnStart);
    }
  }

  function openWebUi() {
    return invoke('open_web_ui');
  }

  function openWebUiFromButton() {
    openWebUi().catch((err) => addLog('error', `Failed to open Web UI: ${errorText(err)}`));
  }

  // ---- Log entries ----

  function normalizeEntry(raw) {
    const entry = raw && typeof raw === 'object' ? raw : {};
    const level = typeof entry.level === 'string' ? entry.level.toLowerCase() : '';
    return {
      time: nonEmptyText(entry.time) || nonEmptyText(entry.timestamp) || localTimeText(),
      level: level || 'info',
      message: entry.message == null ? '' : String(entry.message),
    };
  }

  function logEntryKey(entry) {
    return `${entry.time}|${entry.level}|${entry.message}`;
  }

  function createLogEntryElement(entry) {
    const row = document.createElement('div');
    row.className = 'log-entry';

    const time = document.createElement('span');
    time.className = 'log-time';
    time.textContent = entry.time;

    const level = document.createElement('span');
    level.className = 'log-level';
    // The level is host text and may hold anything; only a single plain word can be a class name.
    if (/^[a-z0-9_-]+$/.test(entry.level)) level.classList.add(entry.level);
    level.textContent = entry.level.toUpperCase();

    const message = document.createElement('span');
    message.className = 'log-message';
    message.textContent = entry.message;

    row.append(time, level, message);
    return row;
  }

  function buildRows(entries) {
    const fragment = document.createDocumentFragment();
    for (const entry of entries) fragment.appendChild(createLogEntryElement(entry));
    return fragment;
  }

  function setLogMeta(text) {
    setText(els.logMeta, text);
  }

  function setLiveLogMeta() {
    setLogMeta(`Live output (${state.logs.length} lines cached in launcher UI)`);
  }

  function isLiveListOnScreen() {
    return state.logPanelExpanded && state.logViewMode === 'live';
  }

  function isLogPinnedToBottom() {
    const list = els.logContainer;
    if (!list) return true;
    return list.scrollHeight - list.scrollTop - list.clientHeight <= LOG_PINNED_THRESHOLD_PX;
  }

  function scrollLogToBottom() {
    const list = els.logContainer;
    if (list) list.scrollTop = list.scrollHeight;
  }

  // Rows added above or removed from above the visible part would move the rows being read; the
  // scroll offset is moved by the same height so that they stay where they are.
  function keepReadingPosition(change) {
    const list = els.logContainer;
    const top = list.scrollTop;
    const before = list.scrollHeight;
    change();
    list.scrollTop = Math.max(0, top + (list.scrollHeight - before));
  }

  function ingestLiveLogs(rawEntries) {
    const entries = rawEntries.map(normalizeEntry);
    if (entries.length === 0) return;
    for (const entry of entries) state.logs.push(entry);
    if (state.logs.length > LIVE_LOG_LIMIT) state.logs.splice(0, state.logs.length - LIVE_LOG_LIMIT);

    if (isLiveListOnScreen()) {
      queueLiveLogRender(entries);
      setLiveLogMeta();
    } else {
      state.hiddenLogCount += entries.length;
    }
    updateLogToggleButton();
  }

  function addLog(level, message) {
    const lowered = String(level == null ? '' : level).toLowerCase();
    ingestLiveLogs([{ time: localTimeText(), level: lowered || 'info', message: String(message) }]);
  }

  function queueLiveLogRender(entries) {
    for (const entry of entries) state.logRenderQueue.push(entry);
    // Rows beyond the newest LIVE_LOG_LIMIT would be trimmed right after being drawn.
    if (state.logRenderQueue.length > LIVE_LOG_LIMIT) {
      state.logRenderQueue.splice(0, state.logRenderQueue.length - LIVE_LOG_LIMIT);
    }
    if (state.logRenderTimer === null) {
      state.logRenderTimer = setTimeout(flushLiveLogRender, LOG_RENDER_BATCH_MS);
    }
  }

  function flushLiveLogRender() {
    state.logRenderTimer = null;
    const queued = state.logRenderQueue;
    state.logRenderQueue = [];
    const list = els.logContainer;
    if (!list || !isLiveListOnScreen() || queued.length === 0) return;

    const pinned = isLogPinnedToBottom();
    list.appendChild(buildRows(queued));
    trimRenderedLiveRows(pinned);
    if (pinned) scrollLogToBottom();
  }

  function trimRenderedLiveRows(pinned) {
    const list = els.logContainer;
    const excess = list.children.length - LIVE_LOG_LIMIT;
    if (excess <= 0) return;
    const removeOldest = () => {
      const range = document.createRange();
      range.setStartBefore(list.firstChild);
      range.setEndAfter(list.children[excess - 1]);
      range.deleteContents();
    };
    if (pinned) removeOldest();
    else keepReadingPosition(removeOldest);
  }

  function cancelLiveLogRender() {
    if (state.logRenderTimer !== null) clearTimeout(state.logRenderTimer);
    state.logRenderTimer = null;
    state.logRenderQueue = [];
  }

  function renderLiveLogSnapshot() {
    cancelLiveLogRender();
    if (!els.logContainer) return;
    els.logContainer.replaceChildren(buildRows(state.logs));
    scrollLogToBottom();
  }

  function updateLogToggleButton() {
    let text = 'Show logs';
    if (state.logPanelExpanded) {
      text = 'Hide logs';
    } else if (state.hiddenLogCount > 0) {
      const count = state.hiddenLogCount > HIDDEN_COUNT_CAP ? `${HIDDEN_COUNT_CAP}+` : String(state.hiddenLogCount);
      text = `Show logs (${count})`;
    }
    setText(els.btnToggleLogs, text);
  }

  function updateLogModeButtons() {
    const fileMode = state.logViewMode === 'file';
    if (els.btnLiveLogs) els.btnLiveLogs.classList.toggle('active', !fileMode);
    if (els.btnRecentLogs) els.btnRecentLogs.classList.toggle('active', fileMode);
    setDisabled(els.btnMoreLogs, !fileMode);
    setDisabled(els.btnRefreshLogs, !fileMode);
  }

  function setLogPanelExpanded(expanded) {
    state.logPanelExpanded = expanded;
    setHidden(els.logBody, !expanded);
    if (expanded) {
      if (state.logViewMode === 'live') {
        state.hiddenLogCount = 0;
        renderLiveLogSnapshot();
        setLiveLogMeta();
      } else if (state.fileLogLoaded === 0) {
        loadLogsFromFile(true);
      }
    }
    updateLogToggleButton();
  }

  function showLiveLogs() {
    state.logViewMode = 'live';
    state.fileLogRequest += 1;
    state.hiddenLogCount = 0;
    renderLiveLogSnapshot();
    setLiveLogMeta();
    updateLogModeButtons();
    updateLogToggleButton();
  }

  function showRecentLogs() {
    state.logViewMode = 'file';
    updateLogModeButtons();
    setLogMeta('Loading file history...');
    return loadLogsFromFile(true);
  }

  // Resolves to the number of lines added, or null when a newer request or a change of mode made
  // this answer stale: the buttons are not locked, and two answers drawn into one list would
  // duplicate lines or put file lines into the live list.
  async function loadLogsFromFile(firstPage) {
    const list = els.logContainer;
    const request = ++state.fileLogRequest;
    if (firstPage) {
      state.fileLogOffset = 0;
      state.fileLogLoaded = 0;
      if (list) list.replaceChildren();
    }

    let lines;
    try {
      lines = await invoke('get_log_file_tail', { limit: FILE_LOG_PAGE_SIZE, offsetFromEnd: state.fileLogOffset });
    } catch (err) {
      if (request !== state.fileLogRequest) return null;
      setLogMeta('Could not read launcher_output.log right now.');
      return 0;
    }
    if (request !== state.fileLogRequest) return null;

    const entries = (Array.isArray(lines) ? lines : []).map(normalizeEntry);
    if (entries.length === 0) {
      if (state.fileLogLoaded === 0) setLogMeta('No file history available yet.');
      return 0;
    }

    if (list) {
      const rows = buildRows(entries);
      if (firstPage) {
        list.appendChild(rows);
        scrollLogToBottom();
      } else {
        keepReadingPosition(() => list.insertBefore(rows, list.firstChild));
      }
    }
    state.fileLogOffset += entries.length;
    state.fileLogLoaded += entries.length;
    setLogMeta(`File history loaded: ${state.fileLogLoaded} lines (launcher_output.log)`);
    return entries.length;
  }

  async function loadMoreLogs() {
    if (state.logViewMode !== 'file') return;
    setLogMeta('Loading older lines...');
    const added = await loadLogsFromFile(false);
    if (added === 0) {
      setLogMeta(`Reached start of launcher_output.log (${state.fileLogLoaded} lines loaded)`);
    }
  }

  function refreshFileLogs() {
    if (state.logViewMode !== 'file') return Promise.resolve();
    setLogMeta('Refreshing file history...');
    return loadLogsFromFile(true);
  }

  function lastEntryKey(list) {
    return Array.isArray(list) && list.length > 0 ? logEntryKey(normalizeEntry(list[list.length - 1])) : '';
  }

  async function clearLogView() {
    cancelLiveLogRender();
    state.logs = [];
    state.hiddenLogCount = 0;
    state.fileLogOffset = 0;
    state.fileLogLoaded = 0;
    state.fileLogRequest += 1;
    if (els.logContainer) els.logContainer.replaceChildren();

    try {
      state.logLastKey = lastEntryKey(await invoke('get_logs'));
    } catch (err) {
      state.logLastKey = '';
    }

    state.logViewMode = 'live';
    setLogMeta('Launcher UI log cleared. launcher_output.log is unchanged.');
    updateLogModeButtons();
    updateLogToggleButton();
  }

  async function loadLogs() {
    try {
      const list = await invoke('get_logs');
      const entries = (Array.isArray(list) ? list : []).map(normalizeEntry);
      state.logs = entries.slice(-LIVE_LOG_LIMIT);
      state.logLastKey = entries.length > 0 ? logEntryKey(entries[entries.length - 1]) : '';
      state.hiddenLogCount = 0;
      if (isLiveListOnScreen()) renderLiveLogSnapshot();
      setLiveLogMeta();
      updateLogToggleButton();
    } catch (err) {
      addLog('warn', 'No existing logs found yet');
    }
  }

  // Picks the host entries that came after the last one the page took in. The match is taken on
  // the last entry with that key: identical entries logged within one second share a key, and
  // matching the first of them would take the later ones in again on every poll.
  function newHostEntries(entries) {
    if (!state.logLastKey) return entries.slice(-LIVE_LOG_LIMIT);
    for (let i = entries.length - 1; i >= 0; i -= 1) {
      if (logEntryKey(entries[i]) === state.logLastKey) return entries.slice(i + 1);
    }
    return entries.slice(-LOG_RESYNC_COUNT);
  }

  async function syncLogsFromBackend() {
    let list;
    try {
      list = await invoke('get_logs');
    } catch (err) {
      return;
    }
    if (!Array.isArray(list) || list.length === 0) return;
    // An answer that ends with the entry the page took in last holds nothing new: the usual case
    // between bursts, so the rest of the answer is not looked at.
    if (state.logLastKey && lastEntryKey(list) === state.logLastKey) return;
    const entries = list.map(normalizeEntry);
    const fresh = newHostEntries(entries);
    if (fresh.length > 0) ingestLiveLogs(fresh);
    state.logLastKey = logEntryKey(entries[entries.length - 1]);
  }

  function startLogPolling() {
    if (state.logPollInterval !== null) return;
    state.logPollInterval = setInterval(syncLogsFromBackend, LOG_POLL_INTERVAL_MS);
  }


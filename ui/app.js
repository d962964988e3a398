(function () {
  'use strict';

  const host = window.__VELTRIN__ || {};
  const invoke = (host.core && host.core.invoke) || host.invoke;

  function setStatus(text) {
    const line = document.getElementById('status-line');
    if (line) line.textContent = text;
  }

  function showStatus(status) {
    const pid = status.pid ? ' (PID: ' + status.pid + ')' : '';
    setStatus((status.running ? 'Running' : 'Stopped') + pid);
  }

  function init() {
    document.getElementById('btn-minimize').addEventListener('click', () => {
      invoke('minimize_window').catch(() => {});
    });
    document.getElementById('btn-close').addEventListener('click', () => {
      invoke('hide_to_tray').catch(() => {});
    });
    invoke('get_status').then(showStatus, (error) => setStatus('Failed to get status: ' + error));
    const listen = (host.event && host.event.listen) || host.listen;
    if (listen) listen('veltrin-status-changed', (event) => showStatus(event.payload));
  }

  init();
})();

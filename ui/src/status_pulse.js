  // ---- Status pulse ----
  // While the agent runs, its status dot fades 1 -> 0.5 -> 1 over two seconds (ease-in-out each
  // way), endlessly. As a CSS animation the engine redraws the page at the display's full frame
  // rate for as long as the agent runs; a fade this slow on a 12-pixel dot looks the same at eight
  // steps a second, which costs a fraction, so the opacity is stepped from a timer here. Nothing
  // runs while the agent is stopped or the window is hidden.

  const PULSE_PERIOD_MS = 2000;
  const PULSE_STEP_MS = 125;
  const PULSE_LOW_OPACITY = 0.5;

  // CSS's cubic-bezier() timing function: the curve's y at the x given, x found by bisection
  // (x grows monotonically along the curve for control points inside 0..1).
  function cubicBezier(x1, y1, x2, y2) {
    const along = (t, a, b) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
    return (x) => {
      let low = 0;
      let high = 1;
      for (let i = 0; i < 30; i += 1) {
        const middle = (low + high) / 2;
        if (along(middle, x1, x2) < x) low = middle;
        else high = middle;
      }
      return along((low + high) / 2, y1, y2);
    };
  }

  const pulseEase = cubicBezier(0.42, 0, 0.58, 1);  // CSS ease-in-out

  function pulseOpacity(elapsedMs) {
    const half = PULSE_PERIOD_MS / 2;
    const into = elapsedMs % PULSE_PERIOD_MS;
    const eased = pulseEase((into % half) / half);
    const drop = 1 - PULSE_LOW_OPACITY;
    return into < half ? 1 - drop * eased : PULSE_LOW_OPACITY + drop * eased;
  }

  const statusPulse = { wanted: false, timer: null, startedAt: 0 };

  function stepStatusPulse() {
    const opacity = pulseOpacity(performance.now() - statusPulse.startedAt);
    els.statusDot.style.opacity = opacity.toFixed(3);
  }

  function refreshStatusPulse() {
    const animate = statusPulse.wanted && Boolean(els.statusDot) && document.visibilityState !== 'hidden';
    if (animate && statusPulse.timer === null) {
      statusPulse.startedAt = performance.now();
      stepStatusPulse();
      statusPulse.timer = setInterval(stepStatusPulse, PULSE_STEP_MS);
    } else if (!animate && statusPulse.timer !== null) {
      clearInterval(statusPulse.timer);
      statusPulse.timer = null;
      if (els.statusDot) els.statusDot.style.opacity = '';
    }
  }

  function setStatusPulse(running) {
    statusPulse.wanted = running;
    refreshStatusPulse();
  }

  document.addEventListener('visibilitychange', refreshStatusPulse);

  // ---- Keyboard focus ----

  // A control that disables or hides itself under the user's focus (a button waiting for the
  // host, Continue on the last step, a view giving way to another) would drop the focus to the
  // page body, and a keyboard user would have to tab through the whole page again. The focus
  // goes back to that control when it is usable again, or to the first control of what took
  // its place.

  const FOCUSABLE_SELECTOR = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

  // The control that was disabled while it had the focus, until the focus is given elsewhere.
  let focusHeldBy = null;

  document.addEventListener('focusin', (event) => {
    if (event.target !== focusHeldBy) focusHeldBy = null;
  });

  function canTakeFocus(el) {
    return Boolean(el && el.isConnected && !el.disabled && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden');
  }

  function focusIsLost() {
    const active = document.activeElement;
    return !active || active === document.body || active === document.documentElement || !canTakeFocus(active);
  }

  // True when the user's focus is on a control of the page, or was until a control took it along
  // when it was disabled; the page never takes the focus when the user had not given it one.
  function userHasFocus() {
    const active = document.activeElement;
    return focusHeldBy !== null || Boolean(active && active !== document.body && active !== document.documentElement);
  }

  function firstControlIn(root) {
    return root ? $$(FOCUSABLE_SELECTOR, root).find(canTakeFocus) || null : null;
  }

  // After a change that `hadFocus` (userHasFocus() taken before it) says the user was working
  // through: a lost focus goes to the first control of `root`.
  function settleFocus(hadFocus, root) {
    if (!hadFocus || !focusIsLost()) return;
    focusHeldBy = null;
    const target = firstControlIn(root);
    if (target) target.focus();
  }

  // Called by setDisabled around every change of a control's disabled state.
  function noteDisabled(el, disabled) {
    if (disabled) {
      if (document.activeElement === el) focusHeldBy = el;
      return;
    }
    if (focusHeldBy !== el) return;
    focusHeldBy = null;
    if (focusIsLost() && canTakeFocus(el)) el.focus();
  }

  // When `from` was disabled under the user's focus and is not usable again, the focus goes to
  // `to`: the control that takes over its job (Start after Stop, Stop after Start).
  function handOverFocus(from, to) {
    if (focusHeldBy !== from || !focusIsLost() || !canTakeFocus(to)) return;
    focusHeldBy = null;
    to.focus();
  }

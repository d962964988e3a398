'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

test('the close and minimise buttons send hide_to_tray and minimize_window and ignore refusals', async () => {
  const launcher = await session.open();
  await launcher.click('#btn-close');
  await launcher.click('#btn-minimize');
  launcher.host.reject('hide_to_tray', 'refused');
  launcher.host.reject('minimize_window', 'refused');
  await launcher.click('#btn-close');
  await launcher.click('#btn-minimize');

  const calls = (await launcher.calls()).filter((call) => call.kind === 'invoke').slice(6);
  assert.deepEqual(calls.map((call) => [call.name, call.argCount]), [
    ['hide_to_tray', 1],
    ['minimize_window', 1],
    ['hide_to_tray', 1],
    ['minimize_window', 1],
  ]);
  // A button press on the bar is not a window drag.
  assert.equal((await launcher.calls()).filter((call) => call.kind === 'drag').length, 0);
});

test('the close and minimise buttons are shown and work though the wizard and the voice panel fail to bind theirs', async () => {
  // Each fails in turn at its first handler.
  for (const failing of ['wizard-next', 'stt-mode-toggle']) {
    const launcher = await session.open({
      beforeScriptArg: failing,
      beforeScript: (id) => {
        const add = EventTarget.prototype.addEventListener;
        EventTarget.prototype.addEventListener = function (...args) {
          if (this instanceof Element && this.id === id) throw new Error(`cannot bind #${id}`);
          return add.apply(this, args);
        };
      },
    });
    assert.equal(await launcher.page.$eval('.titlebar-controls', (el) => el.classList.contains('bound')), true, failing);
    await launcher.click('#btn-close');
    await launcher.click('#btn-minimize');
    assert.deepEqual((await launcher.invokedNames()).slice(-2), ['hide_to_tray', 'minimize_window'], failing);
    // The failure itself is the page's only problem.
    assert.deepEqual(launcher.problems, [`page error: cannot bind #${failing}`], failing);
    launcher.problems.length = 0;
  }
});

// In the launcher the window goes from under the pointer, and the engine repeats the pointer's last
// position when it shows again; here the window stays and the pointer stays where it clicked.
test('the close and minimise buttons are drawn at rest after their click until the pointer moves elsewhere', async () => {
  const launcher = await session.open();
  const cases = [
    ['#btn-close', 'rgba(248, 81, 73, 0.15)'],
    ['#btn-minimize', 'rgb(34, 34, 34)'],
  ];
  for (const [button, hovered] of cases) {
    const box = await launcher.page.$eval(button, (el) => {
      el.style.transition = 'none';
      const rect = el.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    });
    const background = () => launcher.page.$eval(button, (el) => getComputedStyle(el).backgroundColor);
    await launcher.page.mouse.move(box.x, box.y);
    assert.equal(await background(), hovered, button);

    await launcher.click(button);
    assert.equal(await background(), 'rgba(0, 0, 0, 0)', button);
    await launcher.page.mouse.move(box.x, box.y);
    assert.equal(await background(), 'rgba(0, 0, 0, 0)', `${button}: the same position again`);
    await launcher.page.mouse.move(box.x + 3, box.y + 3);
    assert.equal(await background(), hovered, `${button}: the pointer moved`);
  }
});

// Under Wayland the engine hears that the pointer left only after the window is hidden, as a move to
// the pointer's last place, and shown again it repeats that place: the pointer has not moved since.
test('the close button is at rest after a move to the place the pointer last had, until it moves', async () => {
  const launcher = await session.open();
  const box = await launcher.page.$eval('#btn-close', (el) => {
    el.style.transition = 'none';
    const rect = el.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  });
  const look = () =>
    launcher.page.$eval('#btn-close', (el) => [getComputedStyle(el).backgroundColor, el.getAttribute('title')]);
  const hovered = ['rgba(248, 81, 73, 0.15)', 'Close to Tray'];
  const atRest = ['rgba(0, 0, 0, 0)', null];
  const moveTo = (dx, dy) => launcher.page.mouse.move(box.x + dx, box.y + dy);

  await moveTo(0, 0);
  await launcher.click('#btn-close');
  // The hand goes on moving over the button before the window is gone.
  await moveTo(2, 1);
  assert.deepEqual(await look(), hovered, 'the pointer moved after the click');
  await moveTo(2, 1);
  assert.deepEqual(await look(), atRest, 'the late leave');
  await moveTo(2, 1);
  assert.deepEqual(await look(), atRest, 'the repeat after showing');
  await moveTo(5, 3);
  assert.deepEqual(await look(), hovered, 'the pointer moved');
  // Entering the window, the engine reports the place twice: the crossing and the motion.
  await moveTo(5, 3);
  assert.deepEqual(await look(), hovered, 'the pointer stays where it entered');
});

test('a press on the bar outside its controls starts a window drag', async () => {
  const launcher = await session.open();
  for (const selector of ['.titlebar', '.titlebar-title', '.titlebar-icon img', '.titlebar-controls', '#btn-close svg']) {
    await launcher.page.dispatchEvent(selector, 'mousedown', { button: 0 });
  }
  await launcher.settle();
  assert.equal((await launcher.calls()).filter((call) => call.kind === 'drag').length, 3);
});

test('a host with grouped facilities works the same, and one without a window facility leaves no drag', async () => {
  const grouped = await session.open({ shape: 'grouped' });
  assert.equal(await grouped.isHidden('#dashboard-view'), false);
  await grouped.emit('veltrin-status-changed', { running: true, pid: 5 });
  assert.equal(await grouped.text('#status-pid'), 'PID: 5');
  await grouped.page.dispatchEvent('.titlebar-title', 'mousedown', { button: 0 });
  assert.equal((await grouped.calls()).filter((call) => call.kind === 'drag').length, 1);
  assert.deepEqual(grouped.warnings, []);

  const windowless = await session.open({ shape: 'no-window' });
  assert.equal(await windowless.isHidden('#dashboard-view'), false);
  assert.equal(windowless.warnings.length, 1);
  await windowless.click('#btn-close');
  assert.equal((await windowless.invokedNames()).at(-1), 'hide_to_tray');
});

test('the title bar is 40 px high with the 16 px icon, the name and the drag region', async () => {
  const launcher = await session.open();
  const bar = await launcher.page.$eval('.titlebar', (el) => el.getBoundingClientRect().height);
  assert.equal(bar, 40);
  const icon = await launcher.page.$eval('.titlebar-icon img', (img) => ({
    width: img.getBoundingClientRect().width,
    height: img.getBoundingClientRect().height,
    alt: img.alt,
    loaded: img.complete && img.naturalWidth === 256,
  }));
  assert.deepEqual(icon, { width: 16, height: 16, alt: 'Veltrin', loaded: true });
  assert.equal(await launcher.text('.titlebar-title'), 'Veltrin Launcher');
  assert.equal(await launcher.page.title(), 'Veltrin Launcher');
  const dragRegion = await launcher.page.$$eval('[data-veltrin-drag-region]', (found) => found.map((el) => el.className));
  assert.deepEqual(dragRegion, ['titlebar', 'titlebar-brand', 'titlebar-title']);
  assert.equal(await launcher.page.getAttribute('#btn-close', 'title'), 'Close to Tray');
  assert.equal(await launcher.page.getAttribute('#btn-minimize', 'title'), 'Minimize');
});

async function panelBoxes(launcher) {
  return launcher.page.evaluate(() => {
    const box = (selector) => {
      const rect = document.querySelector(selector).getBoundingClientRect();
      return { left: rect.left, top: rect.top, width: rect.width, bottom: rect.bottom };
    };
    return { control: box('.control-panel'), log: box('.log-panel') };
  });
}

test('at 700 px the dashboard is one column with the log panel below', async () => {
  const launcher = await session.open({ width: 700, height: 620 });
  await launcher.expandLogs();
  const { control, log } = await panelBoxes(launcher);
  assert.equal(control.left, log.left);
  assert.ok(log.top >= control.bottom, `log panel top ${log.top} is below ${control.bottom}`);
  assert.equal(control.width, log.width);
  const padding = await launcher.page.$eval('.content', (el) => getComputedStyle(el).paddingLeft);
  assert.equal(padding, '8px');
});

test('at 1000 px the dashboard has two columns, 280 px for the control panel', async () => {
  const launcher = await session.open({ width: 1000, height: 620 });
  await launcher.expandLogs();
  const { control, log } = await panelBoxes(launcher);
  assert.equal(control.width, 280);
  assert.equal(log.top, control.top);
  assert.equal(log.left, control.left + 280 + 10);
  // The log list fills the panel down to the window's bottom edge and scrolls inside it.
  const list = await launcher.page.$eval('#log-container', (el) => el.getBoundingClientRect().bottom);
  assert.ok(list > 520 && list <= 620, `log list ends at ${list}`);
});

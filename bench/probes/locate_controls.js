'use strict';
// Where the launcher's page lays out its Start and Stop buttons at a window size, with the agent
// core stopped. Prints "start X Y" and "stop X Y", the centres of the two buttons. The buttons keep
// their places when the core runs (only which one is enabled changes).
//
//   node locate_controls.js REPO WIDTH HEIGHT

const { centreOf, runProbe } = require('./page_session');

runProbe(async (launcher) => {
  console.log(`start ${await centreOf(launcher.page, '#btn-start')}`);
  console.log(`stop ${await centreOf(launcher.page, '#btn-stop')}`);
});

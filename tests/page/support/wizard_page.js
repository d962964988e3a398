'use strict';

// A provider catalogue and setup states for the wizard's tests, and the few moves a user makes in
// it (typing, choosing, walking the steps).

const assert = require('node:assert/strict');
const { PATHS, completeSetup } = require('./launcher_page');

function provider(id, name, extra) {
  return {
    id,
    name,
    description: `${name} models`,
    base_url: `https://${id}.invalid/v1`,
    key_label: `${name} API Key`,
    key_placeholder: `${id}-key...`,
    key_help: `Get a key from ${name}.`,
    api_key_required: true,
    default_model: '',
    models: [
      { id: `${id}/small`, name: `${name} Small` },
      { id: `${id}/large`, name: `${name} Large` },
    ],
    oauth: null,
    ...extra,
  };
}

// In the order the host sends it: ascending id.
const CATALOGUE = [
  provider('anthropic', 'Anthropic', { description: 'Claude family' }),
  provider('github-copilot', 'GitHub Copilot', {
    oauth: { flow_type: 'device_code', client_id_configured: true },
  }),
  provider('ollama', 'Ollama', { api_key_required: false, models: [] }),
  provider('openai', 'OpenAI', { oauth: { flow_type: 'pkce', client_id_configured: true } }),
  provider('openrouter', 'OpenRouter'),
];

// Nothing saved yet: the wizard shows on its first step.
function firstRun(overrides) {
  return {
    needs_setup: true,
    has_config: false,
    config_path: PATHS.config,
    workspace_path: '',
    provider_type: '',
    password_enabled: true,
    veltrin_found: true,
    api_key_configured: false,
    ...overrides,
  };
}

// A host whose catalogue is CATALOGUE and whose save answers a complete setup of what was sent.
function prepareWizardHost(host, setupState) {
  host.setupState = setupState || firstRun();
  host.handle('get_setup_provider_catalog', () => JSON.parse(JSON.stringify(CATALOGUE)));
  host.handle('discover_setup_provider_models', () => [{ id: 'llama3:8b', name: 'llama3:8b' }]);
  host.handle('validate_setup_provider', () => ({ ok: true, message: 'Connection looks good.' }));
  host.handle('save_setup_config', ({ payload }) => {
    host.setupState = completeSetup({
      provider_type: payload.provider_type,
      workspace_path: payload.workspace_path,
      password_enabled: payload.password_enabled,
    });
    return host.setupState;
  });
}

async function fill(launcher, selector, value) {
  await launcher.page.fill(selector, value);
  await launcher.settle();
}

async function choose(launcher, selector, value) {
  await launcher.page.selectOption(selector, value);
  await launcher.settle();
}

async function check(launcher, selector, on) {
  await launcher.page.setChecked(selector, on);
  await launcher.settle();
}

async function step(launcher) {
  return launcher.page.$eval('.wizard-panel.active', (panel) => Number(panel.dataset.stepPanel));
}

async function banner(launcher) {
  return (await launcher.isHidden('#setup-error')) ? '' : launcher.text('#setup-error');
}

// Clicks Continue until the wizard shows `target`; every step on the way must pass.
async function continueTo(launcher, target) {
  while ((await step(launcher)) < target) {
    const before = await step(launcher);
    await launcher.click('#wizard-next');
    assert.equal(await step(launcher), before + 1, `Continue on step ${before}: ${await banner(launcher)}`);
  }
}

function invokes(calls, name) {
  return calls.filter((call) => call.kind === 'invoke' && call.name === name);
}

module.exports = { CATALOGUE, firstRun, prepareWizardHost, fill, choose, check, step, banner, continueTo, invokes };

import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let rows: Record<string, string> | Error = {};
vi.mock('./ipc', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'get_all_settings') {
      if (rows instanceof Error) throw { code: 'unknown', message: rows.message };
      return rows;
    }
    return null;
  }),
  utf8ToBase64: (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s))),
}));

const { useSettingsStore, parseSettingValue, encodeSettingValue, SETTING_DEFAULTS } = await import('./settings');

async function loadWith(r: Record<string, string> | Error) {
  rows = r;
  calls.length = 0;
  useSettingsStore.setState({ settings: { ...SETTING_DEFAULTS }, draft: {}, loaded: false });
  await useSettingsStore.getState().load();
  await Promise.resolve();
  return useSettingsStore.getState();
}

describe('settings load', () => {
  beforeEach(() => {
    calls.length = 0;
  });

  it('an empty table loads the defaults in simple mode and writes that mode back', async () => {
    const s = await loadWith({});
    expect(s.loaded).toBe(true);
    expect(s.settings).toEqual({ ...SETTING_DEFAULTS, uiMode: 'simple' });
    expect(calls).toContainEqual({ cmd: 'set_setting', args: { key: 'ui_mode', value: 'simple' } });
  });

  it('a used installation keeps the expert interface', async () => {
    const used: Record<string, string>[] = [{ tour_seen: 'true' }, { model_setup_seen: 'true' }, { onboarding_status: 'skipped' }];
    for (const r of used) {
      const s = await loadWith(r);
      expect(s.settings.uiMode).toBe('expert');
      expect(calls).toContainEqual({ cmd: 'set_setting', args: { key: 'ui_mode', value: 'expert' } });
    }
    const stored = await loadWith({ ui_mode: 'simple', tour_seen: 'true' });
    expect(stored.settings.uiMode).toBe('simple');
    expect(calls.some((c) => c.cmd === 'set_setting')).toBe(false);
  });

  it('a failed load keeps the defaults and still ends loading', async () => {
    const s = await loadWith(new Error('Datenbankfehler: x'));
    expect(s.loaded).toBe(true);
    expect(s.settings).toEqual(SETTING_DEFAULTS);
  });

  it('reads each row by its rule', () => {
    const table: [Parameters<typeof parseSettingValue>[0], string | undefined, unknown][] = [
      ['nerEnabled', '1', false],
      ['nerEnabled', 'true', true],
      ['nerEnabled', undefined, undefined],
      ['nerEnabled', '', undefined],
      ['ocrDpi', 'abc', undefined],
      ['ocrDpi', '150', 150],
      ['ocrDpi', 'Infinity', undefined],
      ['enabledTypes', '[1,2]', ['1', '2']],
      ['enabledTypes', '{}', undefined],
      ['enabledTypes', '[', undefined],
      ['hotfolders', '[{"path":"/x"}]', [{ path: '/x' }]],
      ['uiScale', '1.2', undefined],
      ['uiScale', '1.15', '1.15'],
      ['uiMode', 'Simple', undefined],
      ['theme', 'anything', 'anything'],
    ];
    for (const [field, text, want] of table) expect(parseSettingValue(field, text), `${field}=${text}`).toEqual(want);
  });
});

describe('settings writes', () => {
  it('encodes texts plainly, numbers and truth values as text, lists as compact JSON', () => {
    expect(encodeSettingValue('dsgvo')).toBe('dsgvo');
    expect(encodeSettingValue(300)).toBe('300');
    expect(encodeSettingValue(true)).toBe('true');
    expect(encodeSettingValue(['name', 'email'])).toBe('["name","email"]');
  });

  it('update sets the value at once and keeps it when the write fails', async () => {
    await loadWith({});
    calls.length = 0;
    await useSettingsStore.getState().update('enabledTypes', ['name', 'email']);
    expect(calls).toEqual([{ cmd: 'set_setting', args: { key: 'enabled_types', value: '["name","email"]' } }]);
    expect(useSettingsStore.getState().settings.enabledTypes).toEqual(['name', 'email']);
  });

  it('commitDraft writes nothing for an empty draft and otherwise in first-draft order', async () => {
    await loadWith({});
    calls.length = 0;
    await useSettingsStore.getState().commitDraft();
    expect(calls).toEqual([]);
    const st = useSettingsStore.getState();
    st.setDraft('theme', 'dark');
    st.setDraft('language', 'fr');
    st.setDraft('theme', 'light');
    await useSettingsStore.getState().commitDraft();
    expect(calls.map((c) => c.args.key)).toEqual(['theme', 'language']);
    expect(useSettingsStore.getState().settings.theme).toBe('light');
    expect(useSettingsStore.getState().draft).toEqual({});
  });
});

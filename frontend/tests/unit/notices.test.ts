import { describe, expect, it } from 'vitest';
import { pickAnnouncementMessage, toPendingAnnouncement } from '../../src/notices/announcement';
import { removeNotice, upsertNotice, type NoticeEntry } from '../../src/notices/useNoticeCenter';
import { compareVersions, evaluateVersionControl, parseVersionNumbers } from '../../src/notices/versionControl';

describe('version comparison', () => {
  it.each([
    ['1.2.0', '1.2', 0],
    ['1.2.0', 'v1.10.0', -1],
    ['1.10', '1.9.9', 1],
    ['2', '10', -1],
    ['1.2.0-beta3', '1.2.0', 1],
    ['1.0.0', '1.0.0.1', -1],
    ['release', '1.0', null],
    ['1.0', '', null],
    ['9'.repeat(400), '1', null],
  ])('compareVersions(%j, %j) = %j', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it('reads every digit run', () => {
    expect(parseVersionNumbers('v1.02-rc7')).toEqual([1, 2, 7]);
    expect(parseVersionNumbers(undefined)).toBeNull();
  });

  const reply = (minVersion: string, latestVersion: string, currentVersion = '1.2.0') => ({
    currentVersion,
    minVersion,
    latestVersion,
    downloadUrl: 'https://example.test/dl',
  });

  it.each([
    ['equal to min and latest', reply('1.2', '1.2.0'), null],
    ['below latest only', reply('1.0.0', 'v1.10.0'), 'optional'],
    ['below min (latest higher too)', reply('1.3.0', '2.0.0'), 'required'],
    ['a version without digits', reply('none', '2.0.0'), null],
    ['ahead of latest', reply('1.0', '1.1'), null],
  ])('evaluateVersionControl: %s', (_name, value, kind) => {
    const result = evaluateVersionControl(value);
    expect(result?.kind ?? null).toBe(kind);
    if (result) expect(result.downloadUrl).toBe('https://example.test/dl');
  });
});

describe('announcements', () => {
  const message = (chinese: string | null, english: string | null, russian: string | null) => ({ chinese, english, russian });

  it.each([
    ['ru-RU', message('中文', 'English', null), 'English'],
    ['zh-CN', message(null, null, ' Русский '), 'Русский'],
    ['en-US', message('中文', '  ', 'Русский'), '中文'],
    ['fr-FR', message('中文', 'English', 'Русский'), 'English'],
    ['zh-CN', message(null, null, null), null],
  ])('locale %s picks %j', (locale, texts, expected) => {
    expect(pickAnnouncementMessage(locale, texts)).toBe(expected);
  });

  it.each([
    [3, 3, null],
    [3, 2, { notifyTimes: 3, shownTimes: 2 }],
    [2.9, 1.5, { notifyTimes: 2, shownTimes: 1 }],
    [0, 0, null],
    [-1, 0, null],
  ])('notifyTimes %s, shownTimes %s', (notifyTimes, shownTimes, expected) => {
    const pending = toPendingAnnouncement({ id: 'a1', message: message(null, 'Hi', null), notifyTimes, shownTimes }, 'en-US');
    expect(pending === null ? null : { notifyTimes: pending.notifyTimes, shownTimes: pending.shownTimes }).toEqual(expected);
  });
});

describe('notice queue', () => {
  const due = (count: number): NoticeEntry => ({ key: 'due-invoices', kind: 'due-invoices', count, autoDismissMs: 6000 });
  const rc: NoticeEntry = { key: 'runtime-config-changed', kind: 'runtime-config-changed', autoDismissMs: 6000 };

  it('upserts in place, appends new keys and removes by key', () => {
    let queue = upsertNotice([], due(1));
    queue = upsertNotice(queue, rc);
    queue = upsertNotice(queue, due(4));
    expect(queue.map((e) => e.key)).toEqual(['due-invoices', 'runtime-config-changed']);
    expect((queue[0] as { count: number }).count).toBe(4);
    expect(removeNotice(queue, 'missing')).toBe(queue);
    expect(removeNotice(queue, 'due-invoices').map((e) => e.key)).toEqual(['runtime-config-changed']);
  });
});

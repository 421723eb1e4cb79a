// Settling a synchronization's conflicts: which choices fit which conflict, field by field
// edits, and the preview and apply exchange, which must carry back exactly what was previewed.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type * as W from '../../src/client/types';
import {
  canChooseFields,
  canDelete,
  canEditJson,
  canEditText,
  conflictKey,
  conflictSession,
  fieldsChoice,
  readyToApply,
  sideChoices,
} from '../../src/state/syncConflicts';
import {
  applyOutcome,
  argumentsConflict,
  conflictPreview,
  deletedSkillConflict,
  hex,
  json,
  skillFileConflict,
  themeConflict,
  tick,
} from './account_fixtures';
import { k_busy_waits_ms } from '../../src/state/account';
import { fakeShell, stopShell } from './fake_shell';

const quiet = { account_view: () => ({ session: { state: 'signed_out' }, login: { state: 'idle' } }), account_sync_status: () => null };

afterEach(async () => {
  await tick();
  stopShell();
});

const invalidReferences: W.SnapshotConflictDetail = {
  conflict: { path: '', pointer: '', kind: 'invalid_references' },
  base: { type: 'missing' },
  local: json({ skills: ['a'] }),
  remote: json({ skills: [] }),
  related: [],
};

describe('the choices a conflict offers', () => {
  it.each<[string, W.SnapshotConflictDetail, string[], boolean, boolean, boolean, boolean]>([
    ['a changed setting', themeConflict, ['local', 'remote', 'base'], false, false, true, false],
    ['a file changed on both sides', skillFileConflict, ['local', 'remote', 'base'], false, true, false, false],
    ['a list with places of its own', argumentsConflict, ['local', 'remote', 'base'], false, false, true, true],
    ['a skill removed here and changed in the cloud', deletedSkillConflict, ['local', 'remote', 'base'], true, false, false, false],
    ['references that no longer fit', invalidReferences, ['local', 'remote'], false, false, false, false],
  ])('%s: sides %j, remove %s, write text %s, write JSON %s, field by field %s', (_what, detail, sides, remove, writeText, writeJson, fields) => {
    expect(sideChoices(detail)).toEqual(sides);
    expect(canDelete(detail)).toBe(remove);
    expect(canEditText(detail)).toBe(writeText);
    expect(canEditJson(detail)).toBe(writeJson);
    expect(canChooseFields(detail)).toBe(fields);
  });

  it('keeps this computer\'s side first, the one that changes nothing here', () => {
    expect(sideChoices(themeConflict)[0]).toBe('local');
  });

  it('offers no way back to a last agreed value that did not exist', () => {
    expect(sideChoices({ ...themeConflict, base: { type: 'missing' } })).toEqual(['local', 'remote']);
  });
});

describe('field by field', () => {
  const places = argumentsConflict.related.map((place) => conflictKey(place.location));

  it('sets the picked side of each place and removes a place the picked side has not', () => {
    expect(fieldsChoice(argumentsConflict, { [places[0]]: 'remote', [places[1]]: 'remote' })).toEqual({
      type: 'fields',
      edits: [
        { location: argumentsConflict.related[0].location, change: { type: 'set', value: 'c' } },
        { location: argumentsConflict.related[1].location, change: { type: 'remove' } },
      ],
    });
    expect(fieldsChoice(argumentsConflict, { [places[0]]: 'base', [places[1]]: 'local' })).toEqual({
      type: 'fields',
      edits: [
        { location: argumentsConflict.related[0].location, change: { type: 'set', value: 'a' } },
        { location: argumentsConflict.related[1].location, change: { type: 'set', value: { flag: '--search' } } },
      ],
    });
  });

  it('is no choice while a place has no pick', () => {
    expect(fieldsChoice(argumentsConflict, { [places[0]]: 'local' })).toBeNull();
  });
});

describe('previewing and applying the choices', () => {
  const all = [themeConflict, skillFileConflict, argumentsConflict];

  function answering(onApply: (args: Record<string, unknown>) => unknown = () => applyOutcome()) {
    return fakeShell({
      ...quiet,
      preview_account_sync_conflicts: (args) => {
        const resolutions = args.resolutions as W.SnapshotConflictResolution[];
        const chosen = new Set(resolutions.map((resolution) => conflictKey(resolution.conflict)));
        const open = all.filter((detail) => !chosen.has(conflictKey(detail.conflict)));
        const decisions = resolutions.map((resolution) => ({ conflict: resolution.conflict, value: json('decided'), related: [] }));
        return conflictPreview(open, decisions, open.length === 0 ? hex('0c') : null);
      },
      apply_account_sync_conflicts: onApply,
    });
  }

  it('lists the conflicts of the first preview, made with no choice and no mapping', async () => {
    const shell = answering();
    const session = conflictSession();
    await session.open();
    expect(shell.named('preview_account_sync_conflicts')[0].args).toEqual({ resolutions: [], mappings: {} });
    expect(session.details.value.map((detail) => detail.conflict.path)).toEqual(all.map((detail) => detail.conflict.path));
    expect(readyToApply(session)).toBe(false);
  });

  it('sends the choices in the order of the conflicts and applies exactly what it previewed', async () => {
    const shell = answering();
    const session = conflictSession();
    await session.open();
    session.choose(argumentsConflict.conflict, { type: 'remote' });
    session.choose(themeConflict.conflict, { type: 'local' });
    session.choose(skillFileConflict.conflict, { type: 'text', value: '# PDF both\n', executable: false });
    await session.previewChoices();
    const sent = [
      { conflict: themeConflict.conflict, choice: { type: 'local' } },
      { conflict: skillFileConflict.conflict, choice: { type: 'text', value: '# PDF both\n', executable: false } },
      { conflict: argumentsConflict.conflict, choice: { type: 'remote' } },
    ];
    expect(shell.named('preview_account_sync_conflicts')[1].args).toEqual({ resolutions: sent, mappings: {} });
    expect(readyToApply(session)).toBe(true);
    await session.apply();
    expect(shell.named('apply_account_sync_conflicts')[0].args).toEqual({ request: { confirmation: hex('0c'), resolutions: sent, mappings: {} } });
    expect(session.applied.value?.protection.type).toBe('cloudVersion');
  });

  it('cannot apply while a conflict is open, nor after a choice changed since the preview', async () => {
    const shell = answering();
    const session = conflictSession();
    await session.open();
    session.choose(themeConflict.conflict, { type: 'local' });
    await session.previewChoices();
    expect(session.preview.value?.value.confirmation).toBeNull();
    await session.apply();
    for (const detail of all) session.choose(detail.conflict, { type: 'remote' });
    await session.previewChoices();
    expect(readyToApply(session)).toBe(true);
    session.choose(themeConflict.conflict, { type: 'base' });
    expect(readyToApply(session)).toBe(false);
    await session.apply();
    expect(shell.named('apply_account_sync_conflicts')).toHaveLength(0);
  });

  it('takes in a conflict that the choices bring up', async () => {
    fakeShell({
      ...quiet,
      preview_account_sync_conflicts: (args) =>
        (args.resolutions as unknown[]).length === 0 ? conflictPreview([themeConflict]) : conflictPreview([invalidReferences]),
    });
    const session = conflictSession();
    await session.open();
    session.choose(themeConflict.conflict, { type: 'remote' });
    await session.previewChoices();
    expect(session.details.value.map((detail) => detail.conflict.kind)).toEqual(['field', 'invalid_references']);
  });

  it('makes a new preview with a source folder chosen, and applies with it', async () => {
    const shell = answering();
    const session = conflictSession();
    await session.open();
    for (const detail of all) session.choose(detail.conflict, { type: 'local' });
    await session.previewChoices();
    session.mapSource(hex('ab'), '/home/me/design');
    await tick();
    await tick();
    expect(shell.named('preview_account_sync_conflicts').at(-1)?.args.mappings).toEqual({ [hex('ab')]: '/home/me/design' });
    await session.apply();
    expect((shell.named('apply_account_sync_conflicts')[0].args.request as W.SnapshotSyncConflictRequest).mappings).toEqual({ [hex('ab')]: '/home/me/design' });
  });

  // A synchronization the sign-in or a settings change started in the background can hold the
  // account, or this computer's copy of the cloud library, right when the choices are previewed.
  it.each([
    ['is asked again by itself once the other step lets go', 'account_busy', 2, false],
    ['waits for the copy of the cloud library too', 'snapshot_git_busy', 2, false],
    ['shows the busy account only when it stays busy', 'account_busy', Infinity, true],
  ])('a preview asked for while another account step runs %s', async (_what, code, busyPreviews, shown) => {
    vi.useFakeTimers();
    try {
      let previews = 0;
      const shell = fakeShell({
        ...quiet,
        preview_account_sync_conflicts: (args) => {
          if ((args.resolutions as unknown[]).length > 0 && ++previews <= busyPreviews) {
            throw { code, message: 'Another step is running.', retryable: true };
          }
          return (args.resolutions as unknown[]).length === 0 ? conflictPreview([themeConflict]) : conflictPreview([], [], hex('0c'));
        },
      });
      const session = conflictSession();
      await session.open();
      session.choose(themeConflict.conflict, { type: 'local' });
      const done = session.previewChoices();
      await vi.runAllTimersAsync();
      await done;
      expect(readyToApply(session)).toBe(!shown);
      expect((session.error.value as { code: string } | null)?.code ?? null).toBe(shown ? code : null);
      expect(shell.named('preview_account_sync_conflicts')).toHaveLength(1 + (shown ? k_busy_waits_ms.length + 1 : 3));
      expect(session.loading.value).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  // An apply carries its preview's token, so one refused only because another step held the
  // account or the copy of the cloud library is asked again; other refusals are shown at once.
  it.each([
    ['is made once the copy of the cloud library is free', 'snapshot_git_busy', 2, true],
    ['is made once the account is free', 'account_busy', 1, true],
    ['is not asked again after a cloud that is busy with an upload', 'snapshot_git_transfer_busy', 1, false],
  ])('an apply that meets another step %s', async (_what, code, refusals, applied) => {
    vi.useFakeTimers();
    try {
      let applies = 0;
      const shell = answering(() => {
        if (++applies <= refusals) throw { code, message: 'Another step is running.', retryable: true };
        return applyOutcome();
      });
      const session = conflictSession();
      await session.open();
      for (const detail of all) session.choose(detail.conflict, { type: 'local' });
      await session.previewChoices();
      const done = session.apply();
      await vi.runAllTimersAsync();
      await done;
      expect(session.applied.value !== null).toBe(applied);
      expect((session.applyError.value as { code: string } | null)?.code ?? null).toBe(applied ? null : code);
      expect(shell.named('apply_account_sync_conflicts')).toHaveLength(applied ? refusals + 1 : 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('lets a preview that no longer stands go, so the choices are previewed again before applying', async () => {
    let applies = 0;
    const shell = answering(() => {
      if (++applies === 1) throw { code: 'confirmation_required', message: 'Look again.', retryable: false };
      return applyOutcome();
    });
    const session = conflictSession();
    await session.open();
    for (const detail of all) session.choose(detail.conflict, { type: 'local' });
    await session.previewChoices();
    await session.apply();
    expect((session.applyError.value as { code: string }).code).toBe('confirmation_required');
    expect(session.preview.value).toBeNull();
    expect(readyToApply(session)).toBe(false);
    await session.previewChoices();
    expect(session.applyError.value).toBeNull();
    await session.apply();
    expect(session.applied.value?.protection.type).toBe('cloudVersion');
    expect(shell.named('apply_account_sync_conflicts')).toHaveLength(2);
  });

  it('keeps a refused choice for the screen and applies nothing', async () => {
    fakeShell({
      ...quiet,
      preview_account_sync_conflicts: (args) => {
        if ((args.resolutions as unknown[]).length > 0) throw { code: 'snapshot_resolution_invalid_choice', message: 'The operation could not be completed.', retryable: false };
        return conflictPreview([themeConflict]);
      },
    });
    const session = conflictSession();
    await session.open();
    session.choose(themeConflict.conflict, { type: 'delete' });
    await session.previewChoices();
    expect(session.preview.value).toBeNull();
    expect((session.error.value as { code: string }).code).toBe('snapshot_resolution_invalid_choice');
  });
});

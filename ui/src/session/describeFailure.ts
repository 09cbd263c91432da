// Turns any failure into the one page error shown to the user.
import { LauncherApiError } from '../api/errors';
import { texts } from './texts';

export interface PageError {
  message: string;
  /** A retry or a connection test may help (network, time-out, offline, server). */
  transient: boolean;
}

export function describeFailure(failure: unknown): PageError {
  if (failure instanceof LauncherApiError) return { message: failure.friendly, transient: failure.transient };
  if (failure instanceof Error) return { message: failure.message || texts.somethingWentWrong, transient: false };
  return { message: texts.somethingWentWrong, transient: false };
}

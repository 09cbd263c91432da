export { PLATFORM_ID, releaseChannelFor } from './channel';
export {
  createServiceClient,
  type BytesResponse,
  type ConnectionDiagnosticResult,
  type RequestOptions,
  type ServiceClient,
  type ServiceClientDeps,
  type ServiceRequest,
} from './client';
export { createLauncherApi, type LauncherApi } from './endpoints';
export {
  friendlyApiMessage,
  isAuthFailure,
  isLauncherApiError,
  isTransientKind,
  LauncherApiError,
  type ApiErrorKind,
} from './errors';
export type * from './types';

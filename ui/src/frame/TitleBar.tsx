import { Minus, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { logoUrl } from '../brand';

export interface TitleBarProps {
  title: string;
  onMinimize: () => void;
  onClose: () => void;
  onDragStart: () => void;
}

/** The window has no system frame: this bar moves it (everywhere but its buttons). */
export function TitleBar({ title, onMinimize, onClose, onDragStart }: TitleBarProps) {
  const startDrag = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    onDragStart();
  };
  return (
    <header className="titlebar" onMouseDown={startDrag}>
      <img className="titlebar-logo" src={logoUrl} alt="" draggable={false} />
      <span className="titlebar-title">{title}</span>
      <div className="titlebar-actions">
        <button type="button" className="titlebar-button" aria-label="Minimize" title="Minimize" onClick={onMinimize}>
          <Minus size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="titlebar-button titlebar-close"
          aria-label="Close"
          title="Close"
          onClick={onClose}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}

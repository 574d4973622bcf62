// The invitation link's QR code. Only the Invite screen imports this module,
// so the generator ships in that screen's chunk alone.
import QRCode from 'qrcode';

/** The QR code options: a 512-pixel PNG, error correction level H, margin 1. */
export const QR_OPTIONS = { type: 'image/png', width: 512, errorCorrectionLevel: 'H', margin: 1 } as const;

/** The link's QR code as a PNG data address. */
export function qrDataUrl(link: string): Promise<string> {
  return QRCode.toDataURL(link, QR_OPTIONS);
}

#include "viewer/viewer.h"

namespace rikkan {

namespace {

// One line for every command of the key loop; the spaces align the colons.
constexpr const char* kHelpLines[] = {
    "[DOWN],[N] :次のメールへ         [UP],[B] :前のメールへ",
    "[RIGHT]    :次のタイトル画面へ   [LEFT]   :前のタイトル画面へ",
    "[CTRL]+[ROLLUP],  [CTRL]+[B] :最後のメールへ ",
    "[CTRL]+[ROLLDOWN],[CTRL]+[T] :先頭のメールへ ",
    "[SPACE]    :メール本文スクロール",
    "[RET]      :メール本文ワイド表示／ノーマル表示切り替え",
    "[SHIFT]+[DOWN] :ヘッダ情報表示位置下方移動",
    "[SHIFT]+[UP]   :ヘッダ情報表示位置上方移動",
    "[R]        :返信メール作成",
    "[SHIFT]+[R]:返信メール作成(In-Reply-To ヘッダを作成しない)",
    "[E]        :新規メール作成(アドレスブックを参照できます)",
    "[A]        :アドレスブックへの登録",
    "[P]        :クリップファイル１への書き出し",
    "[SHIFT]+[P]:クリップファイル２への書き出し",
    "[U]        :エンコードされた添付ファイルのデコード",
    "[ESC],[Q]  :RIKKAN 終了",
    "[/]        :文字列を検索して次のメールへ(空の[RET]で再検索)",
    "[G]        :記事番号を指定してメールへ",
    "[HOME]     :先頭のメールへ       [END]    :最後のメールへ",
    "[BS],[-]   :前の本文画面へ       [H]      :全ヘッダ表示／解除",
    "[CTRL]+[L] :画面の再表示         [CTRL]+[Z]:一時停止",
};

constexpr int kHelpLeft = 8;
constexpr int kHelpRight = 72;
constexpr int kHelpTop = 2;
constexpr int kHelpLineCount = static_cast<int>(sizeof(kHelpLines) / sizeof(kHelpLines[0]));
constexpr int kHelpBottom = kHelpTop + kHelpLineCount + 1;
// The box is full: a new key shares a line with another, two to a line.
static_assert(kHelpBottom < kStatusRow, "the help box would cover the status line");

}  // namespace

void show_help(Console& con) {
  con.scr_clear_box(kHelpLeft, kHelpTop, kHelpRight, kHelpBottom);
  con.scr_box(kHelpLeft, kHelpTop, kHelpRight, kHelpBottom, kDialogColor, kBoxRounded);
  for (int i = 0; i < kHelpLineCount; ++i) {
    con.scr_locate(kHelpLeft + 2, kHelpTop + 1 + i);
    con.scr_printf("%s", kHelpLines[i]);
  }
  con.key_get();
  con.scr_clear();
}

}  // namespace rikkan
